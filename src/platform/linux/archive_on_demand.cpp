// libarchive, opened on first use (see on_demand.h): only an engine installation unpacks an
// archive. Linked, it and the libraries it brings (Nettle, libacl, liblzma...) cost every start
// their relocation and about 0.4 MB of memory.

#include <archive.h>
#include <archive_entry.h>

#include "platform/linux/on_demand.h"

// Defines the libarchive calls the program uses under the library's own names and signatures, so
// code written against archive.h calls them as usual while the library stays unlinked. Each line
// repeats the parameters as a plain argument list for forwarding, and both must keep the header's
// order. Which macro a call takes matters: ARCHIVE_OK is 0, so a status call under the plain macro
// would report success with the library missing, and archive_read_next_header would seem to have
// found an entry. ARCHIVE_FATAL is negative, which also marks failure for the byte count of
// archive_write_data_block. Then archive_error_string gives no text, so callers must allow for
// null.
VT_ON_DEMAND_LIBRARY(libarchive, "libarchive.so.13")

// Calls answering a status answer ARCHIVE_FATAL where the library is missing; the others no
// object, no text or 0.
#define VT_LIBARCHIVE(R, name, params, args) VT_ON_DEMAND(libarchive, R, name, params, args)
#define VT_LIBARCHIVE_STATUS(R, name, params, args) \
    VT_ON_DEMAND_OR(libarchive, R, name, params, args, ARCHIVE_FATAL)

// clang-format off
VT_LIBARCHIVE(void, archive_entry_copy_hardlink, (struct archive_entry* a0, const char* a1), (a0, a1))
VT_LIBARCHIVE(void, archive_entry_copy_pathname, (struct archive_entry* a0, const char* a1), (a0, a1))
VT_LIBARCHIVE(mode_t, archive_entry_filetype, (struct archive_entry* a0), (a0))
VT_LIBARCHIVE(const char*, archive_entry_hardlink, (struct archive_entry* a0), (a0))
VT_LIBARCHIVE(const char*, archive_entry_pathname, (struct archive_entry* a0), (a0))
VT_LIBARCHIVE(mode_t, archive_entry_perm, (struct archive_entry* a0), (a0))
VT_LIBARCHIVE(void, archive_entry_set_perm, (struct archive_entry* a0, mode_t a1), (a0, a1))
VT_LIBARCHIVE(la_int64_t, archive_entry_size, (struct archive_entry* a0), (a0))
VT_LIBARCHIVE(int, archive_entry_size_is_set, (struct archive_entry* a0), (a0))
VT_LIBARCHIVE(const char*, archive_entry_symlink, (struct archive_entry* a0), (a0))
VT_LIBARCHIVE(int, archive_errno, (struct archive* a0), (a0))
VT_LIBARCHIVE(const char*, archive_error_string, (struct archive* a0), (a0))
VT_LIBARCHIVE_STATUS(int, archive_read_data_block, (struct archive* a0, const void** a1, size_t* a2, la_int64_t* a3), (a0, a1, a2, a3))
VT_LIBARCHIVE_STATUS(int, archive_read_free, (struct archive* a0), (a0))
VT_LIBARCHIVE(struct archive*, archive_read_new, (), ())
VT_LIBARCHIVE_STATUS(int, archive_read_next_header, (struct archive* a0, struct archive_entry** a1), (a0, a1))
VT_LIBARCHIVE_STATUS(int, archive_read_open_filename, (struct archive* a0, const char* a1, size_t a2), (a0, a1, a2))
VT_LIBARCHIVE_STATUS(int, archive_read_support_filter_gzip, (struct archive* a0), (a0))
VT_LIBARCHIVE_STATUS(int, archive_read_support_format_tar, (struct archive* a0), (a0))
VT_LIBARCHIVE_STATUS(int, archive_read_support_format_zip, (struct archive* a0), (a0))
VT_LIBARCHIVE_STATUS(int, archive_write_close, (struct archive* a0), (a0))
VT_LIBARCHIVE_STATUS(la_ssize_t, archive_write_data_block, (struct archive* a0, const void* a1, size_t a2, la_int64_t a3), (a0, a1, a2, a3))
VT_LIBARCHIVE(struct archive*, archive_write_disk_new, (), ())
VT_LIBARCHIVE_STATUS(int, archive_write_disk_set_options, (struct archive* a0, int a1), (a0, a1))
VT_LIBARCHIVE_STATUS(int, archive_write_disk_set_standard_lookup, (struct archive* a0), (a0))
VT_LIBARCHIVE_STATUS(int, archive_write_finish_entry, (struct archive* a0), (a0))
VT_LIBARCHIVE_STATUS(int, archive_write_free, (struct archive* a0), (a0))
VT_LIBARCHIVE_STATUS(int, archive_write_header, (struct archive* a0, struct archive_entry* a1), (a0, a1))
// clang-format on
