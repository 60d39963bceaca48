/* The IXO library's C interface: read, restore, extract and build IXO archives from any
 * language that can call C. It is a thin layer over <ixo/archive.h> and follows its rules
 * (names are host names in UTF-8; no file is written through a link or left half written).
 *
 *   ixo_reader* reader;
 *   ixo_error error;
 *   if (ixo_reader_open("docs.ixo", &reader, &error) != IXO_OK) { puts(error.message); return 1; }
 *   for (size_t i = 0; i < ixo_reader_count(reader); ++i) { ixo_entry entry; ixo_reader_entry(reader, i, &entry); ... }
 *   ixo_reader_close(reader);
 *
 * Every call that can fail returns an ixo_status and, when `error` is not NULL, fills it.
 * A reader may be used from several threads at once; a builder from one at a time. */
#ifndef IXO_IXO_H
#define IXO_IXO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define IXO_C_API __attribute__((visibility("default")))
#else
#define IXO_C_API
#endif

/* What went wrong; the same kinds as ixo::ErrorCode. */
typedef enum ixo_status {
  IXO_OK = 0,
  IXO_IO_ERROR = 1,         /* a file could not be opened, read or written */
  IXO_NOT_ARCHIVE = 2,      /* the first three bytes are not "IXO" */
  IXO_WRONG_VERSION = 3,    /* the format version byte is not 9 */
  IXO_DAMAGED_ARCHIVE = 4,  /* an entry is cut short or holds impossible sizes */
  IXO_UNKNOWN_METHOD = 5,   /* an entry's method is none of raw, data and text */
  IXO_INVALID_ARGUMENT = 6, /* a name, path, index or size the archive format cannot hold */
  IXO_OUT_OF_MEMORY = 7,    /* memory ran out */
  IXO_CANCELLED = 8,        /* a sink asked to stop */
  IXO_OUTPUT_LIMIT = 9      /* a stream would restore more than the limit it was given */
} ixo_status;

/* A failure: its kind, the host's errno (0 when the failure was not the host's) and a
 * message naming what failed and where, cut to fit. */
typedef struct ixo_error {
  ixo_status status;
  int system_error;
  char message[512];
} ixo_error;

/* One entry of an archive. The strings belong to the reader and live as long as it. */
typedef struct ixo_entry {
  const char* dos_name;   /* path and name in code page 437, as the archive holds them ("SUB\\R\x82SUM\x82.TXT") */
  const char* host_name;  /* the file `ixo x` makes, UTF-8 with '/' ("SUB/RéSUMé.TXT") */
  int32_t original_size;  /* bytes of the archived file */
  int32_t stored_size;    /* bytes of the payload */
  uint32_t crc32;         /* CRC-32 of the archived file */
  uint32_t dos_time;      /* modification time, packed DOS date and time */
  uint8_t attributes;     /* DOS attribute bits */
  uint8_t method;         /* 0 raw, 1 data, 2 text */
} ixo_entry;

/* What a restore delivered, and whether it is exactly the entry's file with its CRC-32. */
typedef struct ixo_verdict {
  uint64_t size;
  uint32_t crc32;
  int crc_ok;
} ixo_verdict;

/* Receives restored bytes in blocks of at most 64 KB; a return other than 0 stops the
 * restore with IXO_CANCELLED. */
typedef int (*ixo_sink)(void* context, const void* bytes, size_t size);

typedef struct ixo_reader ixo_reader;
typedef struct ixo_builder ixo_builder;

/* The library's version ("0.9.0") and the name of a status ("damaged_archive"). */
IXO_C_API const char* ixo_version(void);
IXO_C_API const char* ixo_status_name(ixo_status status);

/* Opens an archive file, or an image in memory (copied), and reads its whole table. */
IXO_C_API ixo_status ixo_reader_open(const char* path, ixo_reader** reader, ixo_error* error);
IXO_C_API ixo_status ixo_reader_open_memory(const void* bytes, size_t size, ixo_reader** reader, ixo_error* error);
IXO_C_API void ixo_reader_close(ixo_reader* reader);
IXO_C_API size_t ixo_reader_count(const ixo_reader* reader);
/* Entry `index`; IXO_INVALID_ARGUMENT when there is none. */
IXO_C_API ixo_status ixo_reader_entry(const ixo_reader* reader, size_t index, ixo_entry* entry);
/* The index of the first entry named `name` (its DOS path and name with either separator,
 * ASCII letters in any case, or its host name), as ixo::ArchiveReader::find; IXO_INVALID_ARGUMENT
 * when there is none. */
IXO_C_API ixo_status ixo_reader_find(const ixo_reader* reader, const char* name, size_t* index);
/* Restores entry `index` into `sink`, to the open file descriptor `fd` (written from its
 * position, not closed), or to the host file `destination` (put in place only when
 * complete and its check passed). `verdict` may be NULL. A CRC failure is a verdict. */
IXO_C_API ixo_status ixo_reader_restore(const ixo_reader* reader, size_t index, ixo_sink sink, void* context,
                                        ixo_verdict* verdict, ixo_error* error);
IXO_C_API ixo_status ixo_reader_restore_to_fd(const ixo_reader* reader, size_t index, int fd, ixo_verdict* verdict,
                                              ixo_error* error);
IXO_C_API ixo_status ixo_reader_restore_to_file(const ixo_reader* reader, size_t index, const char* destination,
                                                ixo_verdict* verdict, ixo_error* error);
/* Extracts every entry below the host directory `directory` as `ixo x` does there; the
 * counts (each may be NULL) tell how many were put in place, skipped as unsafe and failed
 * their check. On a stop, the counts are those of the entries finished before it. */
IXO_C_API ixo_status ixo_reader_extract_to(const ixo_reader* reader, const char* directory, size_t* extracted,
                                           size_t* skipped, size_t* failed, ixo_error* error);

/* Creates the archive file `path` (a new file; a link at the name is refused), written as
 * entries are added; `delta_filter` 0 compresses non-text files unfiltered (as /MM). */
IXO_C_API ixo_status ixo_builder_create(const char* path, int delta_filter, ixo_builder** builder, ixo_error* error);
/* Adds the host file `host_path` under `archive_dir` (host names, UTF-8; NULL or "" for
 * the top), or `size` bytes as the host path `name`, as the C++ builder does. */
IXO_C_API ixo_status ixo_builder_add_file(ixo_builder* builder, const char* host_path, const char* archive_dir,
                                          ixo_error* error);
IXO_C_API ixo_status ixo_builder_add_bytes(ixo_builder* builder, const char* name, const void* data, size_t size,
                                           uint32_t dos_time, uint8_t attributes, ixo_error* error);
/* Adds the files of the host directory `directory` (and of every directory below it when
 * `recurse`) exactly as `ixo a` (`ixo a /r`) run there stores them. */
IXO_C_API ixo_status ixo_builder_add_tree(ixo_builder* builder, const char* directory, int recurse, ixo_error* error);
/* Closes the archive file and frees the builder, reporting a failed close. */
IXO_C_API ixo_status ixo_builder_close(ixo_builder* builder, ixo_error* error);

#ifdef __cplusplus
}
#endif

#endif /* IXO_IXO_H */
