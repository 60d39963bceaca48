// CPU count from the process's affinity mask, and the limits of a job, on a Windows host.
#include <bit>
#include <cstdint>
#include <random>
#include <string>

#include "support/platform/cpu_count.h"
#include "support/platform/win32_support.h"

namespace ixo {
namespace {

// The job's limits on this process, if it runs in a job that sets them.
bool job_limits(JOBOBJECT_EXTENDED_LIMIT_INFORMATION& job) {
  job = {};
  return QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr) != 0;
}

}  // namespace

int usable_cpu_count() {
  // The mask covers the process's processor group (at most 64 CPUs), where its threads run.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  const int count = std::popcount(static_cast<uint64_t>(process_mask));
  return count > 0 ? count : 1;
}

bool address_space_limited() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job;
  return job_limits(job) && (job.BasicLimitInformation.LimitFlags &
                             (JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY)) != 0;
}

// Windows has no limit on the size of the files a process writes.
bool file_size_limited() { return false; }

bool can_create_files_in(const char* directory) {
  // A file of a random name that the system deletes when its handle closes: nothing is left.
  std::random_device entropy;
  std::string name = std::string(directory) + "/.ixo-probe-" + std::to_string(entropy()) + std::to_string(entropy());
  const std::wstring wide = wide_from_utf8(name);
  if (wide.empty()) return false;
  const HANDLE probe = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  CloseHandle(probe);
  return true;
}

}  // namespace ixo
