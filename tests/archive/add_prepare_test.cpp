// Add's method choice and side-data length, including the 16-bit limit of the side length.
#include "archive/add_prepare.h"

#include <gtest/gtest.h>

#include "archive/archive_format.h"

namespace ixo {
namespace {

TEST(AddPrepare, SideLengthFollowsTheDistanceByteRule) {
  struct Case {
    int64_t size;
    bool with_candidates;
    int64_t side;
  };
  for (const Case& c : {Case{16, true, 0}, Case{17, true, 1}, Case{4096 + 16, true, 1}, Case{4096 + 17, true, 2},
                        Case{17288, true, 5}, Case{16, false, 1}, Case{4096, false, 1}, Case{4097, false, 2}}) {
    EXPECT_EQ(delta_side_length(c.size, c.with_candidates), c.side) << c.size << " " << c.with_candidates;
  }
}

TEST(AddPrepare, PathChoice) {
  const int64_t limit = int64_t{65535} * 4096;  // 65535 full blocks: the most side data the record holds
  struct Case {
    int64_t size;
    bool text, no_multimedia;
    const char* name;
    AddPath path;
  };
  for (const Case& c : {
           Case{TRANSPOSE_SIZE, true, false, ".\\A.TXT", AddPath::transposed},
           Case{TRANSPOSE_SIZE, false, true, ".\\A.DAT", AddPath::transposed},
           Case{100, true, false, ".\\A.TXT", AddPath::text},
           Case{100, false, false, ".\\A.DAT", AddPath::delta},
           Case{100, false, true, ".\\A.DAT", AddPath::direct},
           Case{limit + 16, false, false, ".\\A.DAT", AddPath::delta},
           Case{limit + 17, false, false, ".\\A.DAT", AddPath::direct},
           // Without candidates even a short last block has a distance byte.
           Case{limit, false, false, ".\\world95.txt", AddPath::delta},
           Case{limit + 1, false, false, ".\\WORLD95.TXT", AddPath::direct},
       }) {
    EXPECT_EQ(choose_add_path(c.size, c.text, c.no_multimedia, c.name), c.path) << c.size << " " << c.name;
  }
}

}  // namespace
}  // namespace ixo
