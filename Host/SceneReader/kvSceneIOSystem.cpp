#include "kvSceneIOSystem.h"

#include "kvSceneFolder.h"

#include <assimp/IOStream.hpp>

#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Reads that find nothing more before an import counts as stuck; a sound
// reader needs one or two.
constexpr unsigned kMostReadsAtEnd = 1000;

// A regular file opened by kvSceneFolder; reads count against its budget.
class Stream : public Assimp::IOStream
{
public:
    Stream(int fd, std::size_t size, kvSceneFolder* folder)
        : m_fd(fd)
        , m_size(size)
        , m_folder(folder)
    {
    }
    ~Stream() override { ::close(m_fd); }

    size_t Read(void* buffer, size_t size, size_t count) override
    {
        if (size == 0 || count == 0 || count > SIZE_MAX / size)
            return 0;
        const std::size_t wanted = size * count;
        std::size_t done = 0;
        while (done < wanted) {
            const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, wanted - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        // Past the budget nothing more is handed over: the import fails
        // rather than reading on.
        if (!m_folder->charge(done))
            return 0;
        // Some of Assimp's readers seek back and read again at the end of a
        // cut file for ever: end the import instead (Assimp reports what it
        // catches as its error).
        if (done == 0 && ++m_readsAtEnd > kMostReadsAtEnd)
            throw std::runtime_error("the file ends too early: it was read past its end again and again");
        return done / size;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override
    {
        // A relative offset may stand for a negative one.
        const auto relative = static_cast<std::int64_t>(offset);
        std::int64_t target;
        if (origin == aiOrigin_SET)
            target = offset > std::size_t(INT64_MAX) ? -1 : relative;
        else if (origin == aiOrigin_CUR)
            target = std::int64_t(Tell()) + relative;
        else
            target = std::int64_t(m_size) + relative;
        // Nowhere outside the file; a refused seek leaves the position as it was.
        if (target < 0 || std::uint64_t(target) > m_size || ::lseek(m_fd, off_t(target), SEEK_SET) < 0)
            return aiReturn_FAILURE;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override
    {
        const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
        return at < 0 ? 0 : std::size_t(at);
    }
    size_t FileSize() const override { return m_size; }
    void Flush() override { }

private:
    int m_fd;
    std::size_t m_size;
    kvSceneFolder* m_folder;
    unsigned m_readsAtEnd = 0;
};
} // namespace

kvSceneIOSystem::kvSceneIOSystem(kvSceneFolder* folder)
    : m_folder(folder)
{
}

bool kvSceneIOSystem::Exists(const char* file) const
{
    return file && m_folder->isRegularFile(QString::fromUtf8(file));
}

Assimp::IOStream* kvSceneIOSystem::Open(const char* file, const char* mode)
{
    // Only reading: a mode that writes is refused.
    if (!file || !mode || std::strpbrk(mode, "wa+"))
        return nullptr;
    const int fd = m_folder->open(QString::fromUtf8(file));
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    return new Stream(fd, std::size_t(info.st_size), m_folder);
}

void kvSceneIOSystem::Close(Assimp::IOStream* stream)
{
    delete stream;
}
