// Archives through libarchive: the reader's callbacks on the host file, the bounded pass,
// entry paths made plain, and an entry unpacked into an anonymous host file.
#include "drive/storage/archiveread.h"
#include "drive/status.h"
#include "drive/statuscodes.h"
#include "host/host.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <zlib.h>

static int fail(unsigned code) {
    seterror(code, 0);
    return 0;
}

static la_ssize_t readcallback(archive *handle, void *data, const void **out) {
    archivereader &reader = *(archivereader *)data;
    size_t n = fread(reader.buffer, 1, sizeof reader.buffer, reader.stream);
    if (n == 0 && ferror(reader.stream)) {
        archive_set_error(handle, EIO, "the archive's file does not read");
        return -1;
    }
    *out = reader.buffer;
    return (la_ssize_t)n;
}

static la_int64_t seekcallback(archive *, void *data, la_int64_t offset, int whence) {
    archivereader &reader = *(archivereader *)data;
    if (fseeko(reader.stream, (off_t)offset, whence) != 0) return ARCHIVE_FATAL;
    return (la_int64_t)ftello(reader.stream);
}

static la_int64_t skipcallback(archive *, void *data, la_int64_t request) {
    archivereader &reader = *(archivereader *)data;
    off_t from = ftello(reader.stream);
    if (from < 0 || fseeko(reader.stream, (off_t)request, SEEK_CUR) != 0) return 0;
    return (la_int64_t)(ftello(reader.stream) - from);
}

int archivekey(const char *hostfile, char *key, hoststatus &status, int &keepable) {
    keepable = 0;
    if (hoststat(hostfile, status) != 0 || hostgetcwd(key, HOSTPATH_BUFSIZE) != 0) return 0;
    size_t n = strlen(key), f = strlen(hostfile);
    if (n + 1 + f >= ARCHIVE_KEYSIZE) return 0;
    key[n] = HOSTSEPARATOR;
    memcpy(key + n + 1, hostfile, f + 1);
    hostclockreading now;
    hostclock(now);
    keepable = status.mtime < now.seconds - 1;
    return 1;
}

// The gzip check: zlib inflates the whole file through fixed buffers, member after member,
// and checks each member's CRC-32 and length as it ends. zlib's state and window come
// from a fixed arena, one check at a time.
static struct {
    alignas(16) uint8_t arena[64 << 10];
    size_t used;
    uint8_t in[ARCHIVE_READBUF];
    uint8_t out[ARCHIVE_READBUF];
} gzipwork;

static void *arenaalloc(void *, unsigned items, unsigned size) {
    size_t want = ((size_t)items * size + 15) & ~(size_t)15;
    if (want > sizeof gzipwork.arena - gzipwork.used) return Z_NULL;
    void *p = gzipwork.arena + gzipwork.used;
    gzipwork.used += want;
    return p;
}

static void arenafree(void *, void *) {} // the arena is let go of whole after each check

// 0 when every member of the gzip file stream reads whole and unpacks to at most limit
// bytes; otherwise the status: 23 (damaged, cut short, or bytes after the last member that
// are not zeros padding it), 52 (more than limit), or -1 when the file does not read.
static int gzipcheck(FILE *stream, uint64_t limit) {
    gzipwork.used = 0;
    z_stream z;
    memset(&z, 0, sizeof z);
    z.zalloc = arenaalloc;
    z.zfree = arenafree;
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return STATUS_UNKNOWNERROR;
    uint64_t total = 0;
    int outcome = STATUS_READERROR, ended = 0, padded = 0;
    for (;;) {
        if (z.avail_in == 0) {
            size_t n = fread(gzipwork.in, 1, sizeof gzipwork.in, stream);
            if (n == 0) {
                if (ferror(stream))
                    outcome = -1;
                else if (ended)
                    outcome = 0; // the last member ended with the file
                break;
            }
            z.next_in = gzipwork.in;
            z.avail_in = (uInt)n;
        }
        if (ended) {
            // Between members: zeros may pad the file to its end; anything else begins
            // another member.
            while (z.avail_in && *z.next_in == 0) {
                z.next_in++;
                z.avail_in--;
                padded = 1;
            }
            if (z.avail_in == 0) continue;
            if (padded || inflateReset(&z) != Z_OK) break;
            ended = 0;
        }
        z.next_out = gzipwork.out;
        z.avail_out = sizeof gzipwork.out;
        int result = inflate(&z, Z_NO_FLUSH);
        total += sizeof gzipwork.out - z.avail_out;
        if (total > limit) {
            outcome = STATUS_TOOLARGE;
            break;
        }
        if (result == Z_STREAM_END)
            ended = 1;
        else if (result != Z_OK && !(result == Z_BUF_ERROR && z.avail_in == 0))
            break;
    }
    inflateEnd(&z);
    return outcome;
}

static struct {
    char file[ARCHIVE_KEYSIZE];
    uint64_t size;
    int64_t mtime;
    int outcome; // 0 or the status
} gzipchecked[ARCHIVE_GZIPCHECKS];
static unsigned gzipcheckednext;

// Whether the gzip file hostfile is whole: 1, or 0 with the status set. What it came to is
// kept by the file's name, size and time.
static int gzipwhole(const char *hostfile, uint64_t limit) {
    char key[ARCHIVE_KEYSIZE];
    hoststatus status;
    int keepable = 0, keyed = archivekey(hostfile, key, status, keepable);
    for (const auto &kept : gzipchecked) {
        if (keyed && kept.file[0] && kept.size == status.size && kept.mtime == status.mtime &&
            strcmp(kept.file, key) == 0)
            return kept.outcome ? fail((unsigned)kept.outcome) : 1;
    }
    FILE *stream = hostopenread(hostfile);
    if (!stream) {
        errtochannel15(-1);
        return 0;
    }
    setvbuf(stream, nullptr, _IONBF, 0); // read only through the check's buffer
    int outcome = gzipcheck(stream, limit);
    fclose(stream);
    if (outcome < 0) {
        errtochannel15(-1);
        return 0;
    }
    if (keyed && keepable) {
        auto &kept = gzipchecked[gzipcheckednext++ % ARCHIVE_GZIPCHECKS];
        memcpy(kept.file, key, strlen(key) + 1);
        kept.size = status.size;
        kept.mtime = status.mtime;
        kept.outcome = outcome;
    }
    return outcome ? fail((unsigned)outcome) : 1;
}

int archiveopen(archivereader &reader, const char *hostfile, int kind) {
    archiveclose(reader);
    reader.single = kind == ARCHIVE_SINGLE;
    reader.walked = 0;
    reader.passed = 0;
    reader.current = 0;
    reader.stream = hostopenread(hostfile);
    if (!reader.stream) {
        errtochannel15(-1);
        return 0;
    }
    setvbuf(reader.stream, nullptr, _IONBF, 0); // read only through the reader's buffer
    reader.handle = archive_read_new();
    if (!reader.handle) {
        archiveclose(reader);
        return fail(STATUS_UNKNOWNERROR);
    }
    archive *handle = reader.handle;
    // Only the formats served, and gzip only as the library itself unpacks it (where it
    // could not, it would run an outside program: ARCHIVE_WARN).
    int ok = archive_read_support_filter_gzip(handle) == ARCHIVE_OK;
    if (reader.single) {
        ok = ok && archive_read_support_format_raw(handle) == ARCHIVE_OK;
    } else {
        ok = ok && archive_read_support_format_zip(handle) == ARCHIVE_OK &&
             archive_read_support_format_7zip(handle) == ARCHIVE_OK &&
             archive_read_support_format_tar(handle) == ARCHIVE_OK &&
             archive_read_support_format_lha(handle) == ARCHIVE_OK;
    }
    ok = ok && archive_read_set_read_callback(handle, readcallback) == ARCHIVE_OK &&
         archive_read_set_seek_callback(handle, seekcallback) == ARCHIVE_OK &&
         archive_read_set_skip_callback(handle, skipcallback) == ARCHIVE_OK &&
         archive_read_set_callback_data(handle, &reader) == ARCHIVE_OK;
    if (!ok) {
        archiveclose(reader);
        return fail(STATUS_UNKNOWNERROR);
    }
    // A single file must be gzip's own: the raw format takes any bytes at all.
    if (archive_read_open1(handle) != ARCHIVE_OK ||
        (reader.single && archive_filter_code(handle, 0) != ARCHIVE_FILTER_GZIP)) {
        archiveclose(reader);
        return fail(STATUS_ILLEGALTS);
    }
    // libarchive's gzip filter does not check a member's CRC-32 and length: a damaged file
    // whose deflate stream still decodes would read as whole. Nothing of one is served
    // before all of it is checked.
    if (archive_filter_code(handle, 0) == ARCHIVE_FILTER_GZIP &&
        !gzipwhole(hostfile, reader.single ? (uint64_t)ARCHIVE_ENTRYMAX
                                           : (uint64_t)ARCHIVE_PASSMAX + ARCHIVE_ENTRYMAX)) {
        archiveclose(reader);
        return 0;
    }
    return 1;
}

void archiveclose(archivereader &reader) {
    if (reader.handle) archive_read_free(reader.handle);
    if (reader.stream) fclose(reader.stream);
    reader.handle = nullptr;
    reader.stream = nullptr;
    reader.current = 0;
}

// The entry's path made plain into out: no "./" or empty components, no trailing '/'. 0 for
// a path that climbs (".."), is absolute, is empty or does not fit.
static int plainpath(const char *path, char *out, size_t size) {
    if (path[0] == '/') return 0;
    size_t n = 0;
    const char *p = path;
    while (*p) {
        const char *end = strchr(p, '/');
        size_t length = end ? (size_t)(end - p) : strlen(p);
        if (length == 2 && p[0] == '.' && p[1] == '.') return 0;
        if (length != 0 && !(length == 1 && p[0] == '.')) {
            if (n + (n != 0) + length >= size) return 0;
            if (n != 0) out[n++] = '/';
            memcpy(out + n, p, length);
            n += length;
        }
        p += length;
        if (*p == '/') p++;
    }
    out[n] = 0;
    return n != 0;
}

// An entry's time. A 32-bit system's libarchive may return a 32-bit time where the drive is
// built with 64-bit times (Debian 12 on armhf): there only the low 32 bits are its.
static int64_t entrytime(archive_entry *entry) {
    int64_t t = (int64_t)archive_entry_mtime(entry);
    return sizeof(void *) == 4 ? (int64_t)(int32_t)t : t;
}

int archivenext(archivereader &reader, archivemember &member) {
    if (!reader.handle) return 0;
    for (;;) {
        if (reader.current && reader.skipcostly) {
            // What the library unpacks to pass over the rest of this entry.
            uint64_t rest = reader.encryptedcurrent ? 0
                            : reader.sizeknown
                                ? (reader.claimed > reader.read ? reader.claimed - reader.read : 0)
                                : (uint64_t)ARCHIVE_ENTRYMAX;
            if (reader.passed + rest > ARCHIVE_PASSMAX) {
                reader.current = 0;
                seterror(STATUS_TOOLARGE, 0);
                return -1;
            }
            reader.passed += rest;
        }
        reader.current = 0;
        if (reader.walked >= ARCHIVE_ENTRIESMAX) {
            seterror(STATUS_TOOLARGE, 0);
            return -1;
        }
        reader.walked++;
        archive_entry *entry = nullptr;
        int result = archive_read_next_header(reader.handle, &entry);
        if (result == ARCHIVE_EOF) return 0;
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
            seterror(STATUS_ILLEGALTS, 0);
            return -1;
        }
        int format = archive_format(reader.handle) & ARCHIVE_FORMAT_BASE_MASK;
        reader.skipcostly =
            archive_filter_count(reader.handle) > 1 || format == ARCHIVE_FORMAT_7ZIP;
        reader.current = 1;
        reader.read = 0;
        reader.sizeknown = archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0;
        reader.claimed = reader.sizeknown ? (uint64_t)archive_entry_size(entry) : 0;
        reader.encryptedcurrent = archive_entry_is_encrypted(entry);
        mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR) continue;
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) continue;
        const char *path = archive_entry_pathname(entry);
        if (reader.single) path = "data";
        if (!path || !plainpath(path, member.path, sizeof member.path)) continue;
        member.folder = type == AE_IFDIR;
        member.size = member.folder ? 0 : reader.claimed;
        member.sizeknown = member.folder || reader.sizeknown;
        member.encrypted = reader.encryptedcurrent;
        member.mtime = archive_entry_mtime_is_set(entry) ? entrytime(entry) : 0;
        return 1;
    }
}

long archivedata(archivereader &reader, uint8_t *data, size_t want) {
    if (!reader.current) return 0;
    if (reader.encryptedcurrent) {
        seterror(STATUS_ACCESSDENIED, 0);
        return -1;
    }
    if (reader.sizeknown && reader.claimed > ARCHIVE_ENTRYMAX) {
        seterror(STATUS_TOOLARGE, 0);
        return -1;
    }
    // Never more than one byte past the bound, so an entry that claims less than it holds
    // is caught with no more read than that.
    uint64_t room = ARCHIVE_ENTRYMAX + 1 - reader.read;
    if (want > room) want = (size_t)room;
    la_ssize_t n = archive_read_data(reader.handle, data, want);
    if (n < 0) {
        seterror(STATUS_READERROR, 0);
        return -1;
    }
    reader.read += (uint64_t)n;
    if (reader.read > ARCHIVE_ENTRYMAX) {
        seterror(STATUS_TOOLARGE, 0);
        return -1;
    }
    return (long)n;
}

int archivefind(archivereader &reader, const char *path, archivemember &member) {
    for (;;) {
        int result = archivenext(reader, member);
        if (result < 0) return -1;
        if (result == 0) {
            seterror(STATUS_NOTFOUND, 0);
            return 0;
        }
        if (strcmp(member.path, path) != 0) continue;
        if (member.encrypted) return fail(STATUS_ACCESSDENIED);
        if (member.sizeknown && member.size > ARCHIVE_ENTRYMAX) return fail(STATUS_TOOLARGE);
        return 1;
    }
}

FILE *archiveunpack(archivereader &reader, uint64_t &size) {
    size = 0;
    FILE *out = hostscratchfile();
    if (!out) {
        errtochannel15(-1);
        return nullptr;
    }
    uint8_t chunk[ARCHIVE_READBUF];
    for (;;) {
        long n = archivedata(reader, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            fclose(out);
            return nullptr;
        }
        if (fwrite(chunk, 1, (size_t)n, out) != (size_t)n) {
            errtochannel15(-1);
            fclose(out);
            return nullptr;
        }
        size += (uint64_t)n;
    }
    if (fflush(out) != 0 || fseek(out, 0, SEEK_SET) != 0) {
        errtochannel15(-1);
        fclose(out);
        return nullptr;
    }
    return out;
}

int archivechild(const char *path, const char *folder, char *child, size_t size,
                 int &childisfolder) {
    size_t n = strlen(folder);
    if (n != 0) {
        if (strncmp(path, folder, n) != 0 || path[n] != '/') return 0;
        path += n + 1;
    }
    const char *end = strchr(path, '/');
    size_t length = end ? (size_t)(end - path) : strlen(path);
    if (length == 0 || length >= size) return 0;
    memcpy(child, path, length);
    child[length] = 0;
    childisfolder = end != nullptr;
    return 1;
}
