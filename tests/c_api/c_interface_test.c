/* The C interface, from C: build an archive, read it back, restore it three ways, extract
 * it, and get the errors a caller acts on. Prints each failed check and exits non-zero. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "ixo/ixo.h"

#ifdef _WIN32
/* Names are UTF-8, as the library takes them: files are opened by their UTF-16 names. */
#include <direct.h>
#include <io.h>
#include <windows.h>
/* Returns NULL as fopen does, also when the name with its closing zero needs more than 512 UTF-16
   units, since the conversion then reports 0. */
static FILE* open_utf8(const char* path, const wchar_t* mode) {
  wchar_t wide[512];
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 512) == 0) return NULL;
  return _wfopen(wide, mode);
}
#define OPEN_FOR_READING(path) open_utf8(path, L"rb")
#define OPEN_FOR_WRITING(path) open_utf8(path, L"wb")
/* Gives mkdtemp's contract: the Xs are replaced within `pattern`, which must be writable, and the
   same pointer comes back, or NULL if either step fails. */
static char* make_temporary_directory(char* pattern) {
  return _mktemp(pattern) != NULL && _mkdir(pattern) == 0 ? pattern : NULL;
}
#define make_directory(path) _mkdir(path)
/* Binary mode matters: the test text has CR LF line ends, and text mode would write another CR
   before each LF. The exclusive flag makes an existing file an error. */
#define open_new_file(path) _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE)
#define close_file _close
#else
#include <unistd.h>
#define OPEN_FOR_READING(path) fopen(path, "rb")
#define OPEN_FOR_WRITING(path) fopen(path, "wb")
#define make_temporary_directory mkdtemp
#define make_directory(path) mkdir(path, 0755)
#define open_new_file(path) open(path, O_WRONLY | O_CREAT | O_EXCL, 0644)
#define close_file close
#endif

/* Failed checks are counted and the run goes on, so one run can report several; main turns the
   count into the exit status. */
static int failures = 0;

/* The condition is evaluated exactly once, so calls with effects can stand inside it. The do-while
   makes the macro one statement that takes its own semicolon. */
#define CHECK(condition)                                                   \
  do {                                                                     \
    if (!(condition)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

struct collected {
  unsigned char* bytes;
  size_t size;
  size_t stop_after;  /* a sink that asks to stop once it holds this many bytes; 0: never */
};

/* A restore sink: 0 asks for more, anything else stops the restore. It starts from a NULL buffer,
   which realloc treats as a new allocation. If growing fails, the old block stays in `into`, so
   the caller frees `bytes` in either case. */
static int collect(void* context, const void* bytes, size_t size) {
  struct collected* into = context;
  unsigned char* grown = realloc(into->bytes, into->size + size);
  if (grown == NULL) return 1;
  memcpy(grown + into->size, bytes, size);
  into->bytes = grown;
  into->size += size;
  return into->stop_after != 0 && into->size >= into->stop_after;
}

/* The caller frees the result. NULL means the file could not be opened, and `size` is then left
   untouched. */
static unsigned char* read_file(const char* path, size_t* size) {
  FILE* file = OPEN_FOR_READING(path);
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  long length = ftell(file);
  fseek(file, 0, SEEK_SET);
  /* The extra byte keeps an empty file from asking for malloc(0), which may return NULL and look
     like a failure. */
  unsigned char* bytes = malloc((size_t)length + 1);
  *size = fread(bytes, 1, (size_t)length, file);
  fclose(file);
  return bytes;
}

int main(void) {
  /* An array, not a pointer to a literal, because the Xs are overwritten in place. */
  char root[] = "/tmp/ixo-c-XXXXXX";
  CHECK(make_temporary_directory(root) != NULL);
  char archive_path[256], source_path[256], out_dir[256], restored_path[256];
  snprintf(archive_path, sizeof archive_path, "%s/c.ixo", root);
  snprintf(source_path, sizeof source_path, "%s/Meeting notes.txt", root);
  snprintf(out_dir, sizeof out_dir, "%s/out", root);
  snprintf(restored_path, sizeof restored_path, "%s/restored.txt", root);

  /* Data: a text of 200 KB, and the same as a host file. */
  size_t text_size = 200000;
  char* text = malloc(text_size);
  /* The line is 43 characters plus CR LF, 45 in all, so the index never reaches the literal's
     closing zero. 200000 bytes are 4444 whole lines and 20 characters of another. */
  for (size_t i = 0; i < text_size; ++i) text[i] = "the quick brown fox jumps over the lazy dog\r\n"[i % 45];
  FILE* source = OPEN_FOR_WRITING(source_path);
  CHECK(source != NULL && fwrite(text, 1, text_size, source) == text_size);
  fclose(source);

  ixo_error error;
  ixo_builder* builder = NULL;
  CHECK(ixo_builder_create(archive_path, 1, &builder, &error) == IXO_OK);
  CHECK(ixo_builder_add_bytes(builder, "sub/café.txt", text, text_size, 0x00210000, 0x20, &error) == IXO_OK);
  /* With NULL for the entry name, the name comes from the file's own; it reads back below as
     MEETIN~1.TXT. */
  CHECK(ixo_builder_add_file(builder, source_path, NULL, &error) == IXO_OK);
  /* Differs from the first entry only in case, so it is the same name and is refused. The builder
     stays usable: closing succeeds and the archive holds the two earlier entries. */
  CHECK(ixo_builder_add_bytes(builder, "SUB/Café.TXT", "x", 1, 0x00210000, 0x20, &error) == IXO_INVALID_ARGUMENT);
  CHECK(error.status == IXO_INVALID_ARGUMENT && strstr(error.message, "Café.TXT") != NULL);
  CHECK(ixo_builder_close(builder, &error) == IXO_OK);

  /* A tree: the source directory itself, its one file. */
  char tree_path[256];
  snprintf(tree_path, sizeof tree_path, "%s/tree.ixo", root);
  CHECK(ixo_builder_create(tree_path, 1, &builder, &error) == IXO_OK);
  /* The root now holds c.ixo, the notes and the tree.ixo being written. */
  CHECK(ixo_builder_add_tree(builder, root, 0, &error) == IXO_OK);
  CHECK(ixo_builder_close(builder, &error) == IXO_OK);
  ixo_reader* tree_reader = NULL;
  CHECK(ixo_reader_open(tree_path, &tree_reader, &error) == IXO_OK);
  CHECK(ixo_reader_count(tree_reader) == 2); /* C.IXO and MEETIN~1.TXT; not the tree's own archive */
  ixo_reader_close(tree_reader);

  ixo_reader* reader = NULL;
  CHECK(ixo_reader_open(archive_path, &reader, &error) == IXO_OK);
  CHECK(ixo_reader_count(reader) == 2);
  ixo_entry entry;
  CHECK(ixo_reader_entry(reader, 0, &entry) == IXO_OK);
  /* The DOS name has a backslash and the single code page byte 0x82 for é; the host name has a
     slash and é in UTF-8. The dot after \x82 is no hex digit, so it ends the escape. */
  CHECK(strcmp(entry.dos_name, "SUB\\CAF\x82.TXT") == 0);
  CHECK(strcmp(entry.host_name, "SUB/CAFé.TXT") == 0);
  CHECK(entry.original_size == (int32_t)text_size && entry.method == 2);
  CHECK(ixo_reader_entry(reader, 1, &entry) == IXO_OK && strcmp(entry.dos_name, "MEETIN~1.TXT") == 0);
  /* With two entries, index 2 is the first one out of range. */
  CHECK(ixo_reader_entry(reader, 2, &entry) == IXO_INVALID_ARGUMENT);
  /* 9 is no index in this archive, so the checks below show that the lookup really wrote its
     result. */
  size_t found = 9;
  CHECK(ixo_reader_find(reader, "sub/CAFé.txt", &found) == IXO_OK && found == 0);
  CHECK(ixo_reader_find(reader, "Meetin~1.txt", &found) == IXO_OK && found == 1);
  CHECK(ixo_reader_find(reader, "none.txt", &found) == IXO_INVALID_ARGUMENT);

  /* Restore into a callback, a descriptor and a file. */
  struct collected into = {NULL, 0, 0};
  ixo_verdict verdict;
  CHECK(ixo_reader_restore(reader, 0, collect, &into, &verdict, &error) == IXO_OK);
  CHECK(verdict.crc_ok && verdict.size == text_size && into.size == text_size && memcmp(into.bytes, text, text_size) == 0);
  free(into.bytes);
  /* Asks to stop from the first byte on, so the first chunk that brings data ends the restore,
     which is reported as cancelled. */
  struct collected stopped = {NULL, 0, 1};
  CHECK(ixo_reader_restore(reader, 0, collect, &stopped, &verdict, &error) == IXO_CANCELLED);
  CHECK(error.status == IXO_CANCELLED && strcmp(ixo_status_name(error.status), "cancelled") == 0);
  free(stopped.bytes);
  char fd_path[256];
  snprintf(fd_path, sizeof fd_path, "%s/by-fd.txt", root);
  /* The test opens the descriptor itself and closes it after the restore, before the file is read
     back by name. */
  int fd = open_new_file(fd_path);
  CHECK(fd >= 0);
  CHECK(ixo_reader_restore_to_fd(reader, 1, fd, &verdict, &error) == IXO_OK && verdict.crc_ok);
  close_file(fd);
  size_t size = 0;
  unsigned char* by_fd = read_file(fd_path, &size);
  /* Entry 1 came from the host file, which was written from the same text, so one buffer serves to
     check both entries. */
  CHECK(by_fd != NULL && size == text_size && memcmp(by_fd, text, text_size) == 0);
  free(by_fd);
  CHECK(ixo_reader_restore_to_file(reader, 1, restored_path, &verdict, &error) == IXO_OK && verdict.crc_ok);

  /* Extract below a directory. */
  CHECK(make_directory(out_dir) == 0);
  size_t extracted = 0, skipped = 0, failed = 0;
  CHECK(ixo_reader_extract_to(reader, out_dir, &extracted, &skipped, &failed, &error) == IXO_OK);
  CHECK(extracted == 2 && skipped == 0 && failed == 0);
  char made[300];
  /* Upper case as the archive stores it, with é in UTF-8; the exact spelling matters on a file
     system that tells case apart. */
  snprintf(made, sizeof made, "%s/SUB/CAFé.TXT", out_dir);
  unsigned char* extracted_text = read_file(made, &size);
  CHECK(extracted_text != NULL && size == text_size);
  free(extracted_text);
  ixo_reader_close(reader);

  /* Errors a caller acts on. */
  char missing[300];
  snprintf(missing, sizeof missing, "%s/missing.ixo", root);
  CHECK(ixo_reader_open(missing, &reader, &error) == IXO_IO_ERROR);
  /* `reader` still held the pointer closed above, so NULL here shows that a failed open overwrites
     it. */
  CHECK(reader == NULL && error.system_error == ENOENT && strstr(error.message, "missing.ixo") != NULL);
  CHECK(ixo_reader_open_memory("ZIP", 3, &reader, &error) == IXO_NOT_ARCHIVE);
  size_t archive_size = 0;
  unsigned char* image = read_file(archive_path, &archive_size);
  /* The start of the image is intact, so it is recognised as an archive and reported as damaged,
     unlike the three bytes above. */
  CHECK(ixo_reader_open_memory(image, archive_size - 10, &reader, &error) == IXO_DAMAGED_ARCHIVE);
  free(image);
  CHECK(ixo_reader_open(NULL, &reader, &error) == IXO_INVALID_ARGUMENT);
  CHECK(strlen(ixo_version()) > 0);

  free(text);
  char command[300];
#ifdef _WIN32
  /* The command interpreter's rmdir takes a slash as the start of an option, so the path needs
     backslashes. */
  for (char* c = root; *c != '\0'; ++c) *c = *c == '/' ? '\\' : *c;
  snprintf(command, sizeof command, "rmdir /s /q \"%s\"", root);
#else
  snprintf(command, sizeof command, "rm -rf '%s'", root);
#endif
  CHECK(system(command) == 0);
  if (failures == 0) puts("C interface: all checks passed");
  /* The count itself is not returned, since an exit status may keep only its low eight bits and
     256 failures would look like success. */
  return failures == 0 ? 0 : 1;
}
