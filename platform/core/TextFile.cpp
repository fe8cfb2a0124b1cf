#include "TextFile.h"

#include "Exceptions.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// Both the fill level at which Write flushes and the size of one read.
constexpr qsizetype kBufferSize = 64 * 1024;

// The last two values go in with a single arg call, so a percent sign and digit inside the message
// or file name is not taken for a placeholder.
[[noreturn]] void fail(int code, const QString &what, const QString &fileName)
{
    throw EInOutError(QStringLiteral("Error de entrada y salida %1: %2: %3").arg(code).arg(what, fileName), code);
}

#ifdef Q_OS_WIN
using Handle = HANDLE;

int codeOfLastError()
{
    switch (const DWORD e = GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return 2;
    case ERROR_ACCESS_DENIED:
        return 5;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return 32;
    default:
        return static_cast<int>(e);
    }
}

QString textOfCode(int code)
{
    switch (code) {
    case 2:
        return QStringLiteral("archivo no encontrado");
    case 5:
        return QStringLiteral("access denied");
    case 32:
        return QStringLiteral("el archivo está en uso por otro proceso");
    default:
        return QStringLiteral("system error %1").arg(code);
    }
}

// No sharing at all: nobody else may open the file while we hold it.
HANDLE openNative(const QString &fileName, DWORD access, DWORD disposition, int &code)
{
    const HANDLE h =
        CreateFileW(reinterpret_cast<LPCWSTR>(fileName.utf16()), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    code = h == INVALID_HANDLE_VALUE ? codeOfLastError() : 0;
    return h;
}
#else
int codeOfErrno(int e)
{
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return 2;
    case EACCES:
    case EPERM:
    case EROFS:
        return 5;
    case EWOULDBLOCK:
        return 32;
    default:
        return e;
    }
}

// Takes errno as well, because several errno values share one code and the system's text is more
// exact.
QString textOfCode(int code, int err)
{
    if (code == 32)
        return QStringLiteral("el archivo está en uso por otro proceso");
    return QString::fromLocal8Bit(std::strerror(err));
}

// Opens with the lock of the file's open mode taken without waiting; -1 and
// errno set when either step fails.
int openLocked(const QString &fileName, int flags, bool exclusive)
{
    const QByteArray path = QFile::encodeName(fileName);
    int fd;
    // O_CLOEXEC keeps the descriptor, and the lock that goes with it, out of programs started by
    // exec. A call interrupted by a signal is simply repeated.
    do
        fd = ::open(path.constData(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    int rc;
    // Readers share the lock and a writer needs it alone. flock is advisory, so it holds off only
    // those who also ask for it.
    do
        rc = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // close may change errno, and the caller needs the reason the lock failed.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}
#endif

} // namespace

TextFile::~TextFile()
{
    if (mode_ == Mode::Closed)
        return;
    // Close still has to write what is buffered and may throw; an exception leaving a destructor
    // would end the program.
    try {
        Close();
    } catch (const EInOutError &) {
        // Nobody is left to tell; callers that care close the file themselves.
    }
}

void TextFile::Assign(const QString &fileName)
{
    // The name goes into the error messages and the next opening, so it may not change under an
    // open file.
    if (mode_ != Mode::Closed)
        fail(5, QStringLiteral("no se puede asignar un nombre a un archivo abierto"), fileName_);
    fileName_ = fileName;
}

QString TextFile::LineBreak()
{
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}

void TextFile::open(Mode mode, bool truncate, bool mustExist)
{
    // Opening an open file closes it first, which writes pending output. If that throws, the new
    // opening does not take place.
    if (mode_ != Mode::Closed)
        Close();
    if (fileName_.isEmpty())
        fail(102, QStringLiteral("archivo sin asignar"), fileName_);
    buffer_.clear();
    readPos_ = 0;
    atEnd_ = false;
#ifdef Q_OS_WIN
    const DWORD access = mode == Mode::Input ? GENERIC_READ : GENERIC_WRITE;
    // Neither choice empties the file; truncation is a separate step once the file is held without
    // sharing.
    const DWORD disposition = mustExist ? OPEN_EXISTING : OPEN_ALWAYS;
    int code = 0;
    const HANDLE h = openNative(fileName_, access, disposition, code);
    if (h == INVALID_HANDLE_VALUE)
        fail(code, textOfCode(code), fileName_);
    // The position is still 0 right after opening, so setting the end here cuts the file to
    // nothing.
    if (truncate && !SetEndOfFile(h)) {
        code = codeOfLastError();
        CloseHandle(h);
        fail(code, textOfCode(code), fileName_);
    }
    if (mode == Mode::Output && !truncate) {
        LARGE_INTEGER zero{};
        SetFilePointerEx(h, zero, nullptr, FILE_END);
    }
    handle_ = reinterpret_cast<intptr_t>(h);
#else
    int flags = mode == Mode::Input ? O_RDONLY : O_WRONLY;
    if (mode == Mode::Output) {
        // Each write goes to the current end of the file, which serves both appending and a file
        // just emptied.
        flags |= O_APPEND;
        if (!mustExist)
            flags |= O_CREAT;
    }
    const int fd = openLocked(fileName_, flags, mode == Mode::Output);
    if (fd < 0) {
        const int e = errno;
        const int code = codeOfErrno(e);
        fail(code, textOfCode(code, e), fileName_);
    }
    // Emptied only now that the lock is ours.
    if (truncate && ::ftruncate(fd, 0) < 0) {
        const int e = errno;
        ::close(fd);
        fail(codeOfErrno(e), textOfCode(codeOfErrno(e), e), fileName_);
    }
    handle_ = fd;
#endif
    // Set last, so an opening that failed on the way leaves the object closed.
    mode_ = mode;
}

void TextFile::Rewrite()
{
    open(Mode::Output, true, false);
}
void TextFile::Append()
{
    open(Mode::Output, false, true);
}
void TextFile::Reset()
{
    open(Mode::Input, false, true);
}

void TextFile::checkOutput() const
{
    if (mode_ == Mode::Closed)
        fail(103, QStringLiteral("archivo no abierto"), fileName_);
    if (mode_ != Mode::Output)
        fail(105, QStringLiteral("archivo no abierto para escritura"), fileName_);
}

void TextFile::checkInput() const
{
    if (mode_ == Mode::Closed)
        fail(103, QStringLiteral("archivo no abierto"), fileName_);
    if (mode_ != Mode::Input)
        fail(104, QStringLiteral("archivo no abierto para lectura"), fileName_);
}

void TextFile::Write(const QString &text)
{
    checkOutput();
    buffer_ += text.toUtf8();
    // Most text reaches the system later than the call that wrote it, so a full disk may show up
    // in a later Write, in Flush or in Close.
    if (buffer_.size() >= kBufferSize)
        Flush();
}

void TextFile::WriteLine(const QString &text)
{
    Write(text + LineBreak());
}

void TextFile::Flush()
{
    checkOutput();
    const char *data = buffer_.constData();
    qsizetype left = buffer_.size();
    // The system may take fewer bytes than offered, so the loop goes on with the rest.
    while (left > 0) {
#ifdef Q_OS_WIN
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so larger buffers go out in pieces of at most 1 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(left, 1 << 30));
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data, chunk, &written, nullptr)) {
            const int code = codeOfLastError();
            buffer_.remove(0, buffer_.size() - left);
            fail(code, textOfCode(code), fileName_);
        }
#else
        const ssize_t written = ::write(static_cast<int>(handle_), data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            // What did reach the file is not written twice by a later retry.
            buffer_.remove(0, buffer_.size() - left);
            fail(codeOfErrno(e), textOfCode(codeOfErrno(e), e), fileName_);
        }
#endif
        data += written;
        left -= written;
    }
    buffer_.clear();
}

void TextFile::Close()
{
    if (mode_ == Mode::Closed)
        fail(103, QStringLiteral("archivo no abierto"), fileName_);
    // A failed flush is kept until the handle is closed and the state reset, then thrown;
    // otherwise the file would stay open and locked. The flush error takes precedence over one
    // from closing.
    QString error;
    int code = 0;
    if (mode_ == Mode::Output) {
        try {
            Flush();
        } catch (const EInOutError &e) {
            error = e.message();
            code = e.errorCode();
        }
    }
#ifdef Q_OS_WIN
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
    // Closing the last descriptor of the open file releases its flock.
    if (::close(static_cast<int>(handle_)) < 0 && error.isEmpty() && errno != EINTR) {
        code = codeOfErrno(errno);
        error = QStringLiteral("Error de entrada y salida %1: %2: %3").arg(code).arg(textOfCode(code, errno), fileName_);
    }
#endif
    handle_ = -1;
    mode_ = Mode::Closed;
    buffer_.clear();
    if (!error.isEmpty())
        throw EInOutError(error, code);
}

// Drops the bytes already read and appends one chunk, keeping an unfinished line in front.
// Positions in the buffer found earlier are no longer valid afterwards.
void TextFile::fill()
{
    if (atEnd_)
        return;
    if (readPos_ > 0) {
        buffer_.remove(0, readPos_);
        readPos_ = 0;
    }
    const qsizetype old = buffer_.size();
    buffer_.resize(old + kBufferSize);
#ifdef Q_OS_WIN
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer_.data() + old, kBufferSize, &got, nullptr)) {
        const int code = codeOfLastError();
        buffer_.resize(old);
        fail(code, textOfCode(code), fileName_);
    }
#else
    ssize_t got;
    do
        got = ::read(static_cast<int>(handle_), buffer_.data() + old, static_cast<size_t>(kBufferSize));
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int e = errno;
        // Takes the unfilled space away again, so a failed read leaves no stray bytes to be read
        // as text.
        buffer_.resize(old);
        fail(codeOfErrno(e), textOfCode(codeOfErrno(e), e), fileName_);
    }
#endif
    buffer_.resize(old + static_cast<qsizetype>(got));
    // A short read is not the end; only a read of zero bytes is.
    if (got == 0)
        atEnd_ = true;
}

// May read from the file to find out. After "a\n" one ReadLine consumes everything, and this
// answers true with no extra empty line.
bool TextFile::Eof()
{
    checkInput();
    if (readPos_ >= buffer_.size())
        fill();
    return readPos_ >= buffer_.size();
}

QString TextFile::ReadLine()
{
    checkInput();
    for (;;) {
        // Searching bytes works because no multi-byte UTF-8 character contains a line feed.
        // Decoding waits for the whole line, so a character split between two chunks comes out
        // intact.
        const qsizetype nl = buffer_.indexOf('\n', readPos_);
        if (nl >= 0 || atEnd_) {
            const qsizetype end = nl >= 0 ? nl : buffer_.size();
            qsizetype len = end - readPos_;
            // For "ab\r\n" end is 3 and the length drops from 3 to 2. Without the length test an
            // empty line would look at a byte before its own start.
            if (len > 0 && buffer_[end - 1] == '\r')
                --len;
            const QString line = QString::fromUtf8(buffer_.constData() + readPos_, len);
            // Without a final line feed the rest of the file is the last line. Calls after that
            // return empty strings, so Eof is what tells the end from an empty line.
            readPos_ = nl >= 0 ? nl + 1 : buffer_.size();
            return line;
        }
        fill();
    }
}

bool CanOpenExclusive(const QString &fileName, FileAccess access)
{
#ifdef Q_OS_WIN
    DWORD mode = 0;
    switch (access) {
    case FileAccess::Read:
        mode = GENERIC_READ;
        break;
    case FileAccess::Write:
        mode = GENERIC_WRITE;
        break;
    case FileAccess::ReadWrite:
        mode = GENERIC_READ | GENERIC_WRITE;
        break;
    }
    int code = 0;
    const HANDLE h = openNative(fileName, mode, OPEN_EXISTING, code);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
#else
    int flags = O_RDWR;
    if (access == FileAccess::Read)
        flags = O_RDONLY;
    else if (access == FileAccess::Write)
        flags = O_WRONLY;
    // Never O_CREAT: asking must not make the file exist.
    const int fd = openLocked(fileName, flags, true);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
#endif
}

} // namespace platform
