// A file system of one read-only file whose content is another file's, where the first read
// that reaches a given byte waits a given time before it returns, as a read from a network
// share or from a disk spinning up does. The render tests mount it (RenderDecodeTest.cpp):
//
//   quorl-slow-read-fs SOURCE MILLISECONDS BYTE MOUNTPOINT [FUSE OPTIONS]
//
// shows SOURCE as MOUNTPOINT/<its name>; each read is passed to the file system as it is made.

#define FUSE_USE_VERSION 26
#include <fuse.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
    std::string sourcePath, name;
    int source = -1;
    long long delayMilliseconds = 0, slowByte = 0;
    std::atomic<bool> waited { false };

    int getattr (const char* path, struct stat* st)
    {
        std::memset (st, 0, sizeof (*st));
        if (std::strcmp (path, "/") == 0)
        {
            st->st_mode = S_IFDIR | 0755;
            st->st_nlink = 2;
            return 0;
        }
        if (path + 1 != name)
            return -ENOENT;
        struct stat real {};
        if (::fstat (source, &real) != 0)
            return -errno;
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = real.st_size;
        st->st_mtime = real.st_mtime;
        return 0;
    }

    int readdir (const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*)
    {
        if (std::strcmp (path, "/") != 0)
            return -ENOENT;
        fill (buffer, ".", nullptr, 0);
        fill (buffer, "..", nullptr, 0);
        fill (buffer, name.c_str(), nullptr, 0);
        return 0;
    }

    int open (const char* path, struct fuse_file_info* info)
    {
        if (path + 1 != name)
            return -ENOENT;
        if ((info->flags & O_ACCMODE) != O_RDONLY)
            return -EACCES;
        info->direct_io = 1; // every read reaches read() below, none is served from the cache
        return 0;
    }

    int read (const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info*)
    {
        if (offset <= slowByte && slowByte < offset + (off_t) size && ! waited.exchange (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (delayMilliseconds));
        const auto got = ::pread (source, buffer, size, offset);
        return got < 0 ? -errno : (int) got;
    }
}

int main (int argc, char* argv[])
{
    if (argc < 5)
        return 2;
    sourcePath = argv[1];
    delayMilliseconds = std::atoll (argv[2]);
    slowByte = std::atoll (argv[3]);
    name = sourcePath.substr (sourcePath.find_last_of ('/') + 1);
    source = ::open (sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return 1;

    struct fuse_operations operations {};
    operations.getattr = getattr;
    operations.readdir = readdir;
    operations.open = open;
    operations.read = read;

    // The mount point and the options after it, in the foreground.
    std::string program = argv[0], foreground = "-f";
    char* fuseArgs[64] { program.data(), foreground.data() };
    int count = 2;
    for (int i = 4; i < argc && count < 63; ++i)
        fuseArgs[count++] = argv[i];
    return fuse_main (count, fuseArgs, &operations, nullptr);
}
