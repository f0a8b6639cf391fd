// tamarind-archivelist: libarchive as the Windows programs load it, from their folder.
//   tamarind-archivelist FILE   prints each entry of the archive FILE as its size, a space
//                               and its name, one a line, then the bytes of all entries'
//                               data; exit status 0, or 1 with libarchive's message on
//                               standard error when the archive cannot be read
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: tamarind-archivelist FILE\n");
        return 2;
    }
    archive *a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    int status = 0;
    if (archive_read_open_filename(a, argv[1], 16384) != ARCHIVE_OK) {
        fprintf(stderr, "%s\n", archive_error_string(a));
        status = 1;
    } else {
        archive_entry *e;
        long long total = 0;
        int r;
        while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
            printf("%lld %s\n", (long long)archive_entry_size(e), archive_entry_pathname(e));
            char buf[4096];
            la_ssize_t n;
            while ((n = archive_read_data(a, buf, sizeof buf)) > 0) total += n;
            if (n < 0) break;
        }
        if (r != ARCHIVE_EOF) {
            fprintf(stderr, "%s\n", archive_error_string(a));
            status = 1;
        } else {
            printf("%lld bytes\n", total);
        }
    }
    archive_read_free(a);
    return status;
}
