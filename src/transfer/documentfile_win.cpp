#include "transfer/documentfile.h"

#include "common/ownerdacl_win.h"
#include "common/widepath_win.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace yul {

DocumentFile::Handle DocumentFile::open(const boost::filesystem::path& file, Mode mode) {
    // Shared for reading and writing, as the C library opens files, and for
    // deleting, so that a document being sent does not stop the user's program
    // from saving over it.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle;
    if (mode == Mode::Read) {
        handle = CreateFileW(widePath(file).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        // Without FILE_FLAG_OPEN_REPARSE_POINT a symbolic link would be followed.
        const DWORD flags = FILE_ATTRIBUTE_NORMAL | (mode == Mode::WritePrivate ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
        handle = CreateFileW(widePath(file).c_str(), GENERIC_WRITE | WRITE_DAC, share, nullptr, OPEN_ALWAYS, flags,
                             nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION info{};
            const bool isLink = mode == Mode::WritePrivate && GetFileInformationByHandle(handle, &info) &&
                                (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
            if (isLink || !SetEndOfFile(handle) ||
                (mode == Mode::WritePrivate && !OwnerDacl::applyTo(handle, false))) {
                const DWORD error = isLink ? ERROR_CANT_ACCESS_FILE : GetLastError();
                CloseHandle(handle);
                SetLastError(error);
                return Handle();
            }
        }
    }
    if (handle == INVALID_HANDLE_VALUE)
        return Handle();
    // The C runtime's descriptor takes the handle over; neither is inherited by
    // child processes (CreateFileW without inheritable security attributes).
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), mode == Mode::Read ? _O_RDONLY : 0);
    if (fd < 0) {
        CloseHandle(handle);
        return Handle();
    }
    std::FILE* stream = _fdopen(fd, mode == Mode::Read ? "rb" : "wb");
    if (!stream)
        _close(fd);
    return Handle(stream);
}

bool DocumentFile::truncate(std::FILE* file) {
    return std::fflush(file) == 0 && _chsize_s(_fileno(file), 0) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
}

bool DocumentFile::size(std::FILE* file, std::uint64_t& bytes) {
    const __int64 length = _filelengthi64(_fileno(file));
    if (length < 0)
        return false;
    bytes = static_cast<std::uint64_t>(length);
    return true;
}

} // namespace yul
