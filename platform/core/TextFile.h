#pragma once
// Text files as the suite's processes write them: a file variable is assigned
// a name, opened for output (Rewrite, Append) or input (Reset), written or
// read line by line and closed by whoever opened it. Writing a file that is
// not open for output raises EInOutError, as does every failure of the file
// system, with the errno text and one of these codes:
//   2 file not found, 5 access denied, 32 held by another process,
//   102 no name assigned, 103 not open, 104 not open for input,
//   105 not open for output; any other system error keeps its errno.
// Text is written as UTF-8; a line ends with CR LF on Windows and LF
// elsewhere. Written text is buffered and reaches the file on Flush, Close
// or when the buffer fills.
//
// Exclusive opening. On Windows a file opened without sharing cannot be
// opened again by anybody until it is closed. On Linux and the other POSIX
// systems the same meaning is kept by an advisory lock that every reader and
// writer of the suite takes through this file: flock(2) on the open file,
// exclusive (LOCK_EX) while a file is open for output and shared (LOCK_SH)
// while it is open for input, held until it is closed. flock is used rather
// than fcntl locks because it belongs to the open file and not to the
// process: two opens inside one process exclude each other as well, and
// closing an unrelated descriptor of the same file never drops the lock.
// Programs outside the suite that do not take the lock are not kept out;
// `flock(1)` takes the same lock from a shell.
//
// A file is never truncated before its lock is held: Rewrite of a file that
// another process is writing fails with code 32 and leaves the file as it was.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace platform {

class TextFile {
public:
    enum class Mode { Closed, Input, Output };

    TextFile() = default;
    explicit TextFile(const QString &fileName) : fileName_(fileName) {}
    // Closes an open file; write errors at this point are lost, so callers
    // that care close it themselves.
    ~TextFile();
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    // The name the next open works on. Refused with code 5 while the file is
    // open, changing nothing.
    void Assign(const QString &fileName);
    QString FileName() const { return fileName_; }

    // Each open first closes the file when it is open.
    // Creates the file or empties it, for output.
    void Rewrite();
    // Opens an existing file for output at its end (code 2 when it is absent).
    void Append();
    // Opens an existing file for input.
    void Reset();
    // Writes what is buffered and releases the file and its lock. Code 103
    // when it is not open.
    void Close();

    bool IsOpen() const { return mode_ != Mode::Closed; }
    Mode OpenMode() const { return mode_; }

    void Write(const QString &text);
    void WriteLine(const QString &text = QString());
    void Flush();

    // Input: one line without its line end (LF or CR LF); Eof once nothing
    // is left to read.
    QString ReadLine();
    bool Eof();

    static QString LineBreak();

private:
    void open(Mode mode, bool truncate, bool mustExist);
    void checkOutput() const;
    void checkInput() const;
    void fill();

    QString fileName_;
    Mode mode_ = Mode::Closed;
    intptr_t handle_ = -1;
    QByteArray buffer_;
    qsizetype readPos_ = 0;
    bool atEnd_ = false;
};

// Whether the file could be opened right now for the given access with no
// sharing at all (the exclusive lock above on POSIX systems): true only
// when the open and the lock both succeed. The file is closed again at once
// and its contents are not touched. A file that does not exist is not
// created and answers false.
enum class FileAccess { Read, Write, ReadWrite };
bool CanOpenExclusive(const QString &fileName, FileAccess access);

} // namespace platform
