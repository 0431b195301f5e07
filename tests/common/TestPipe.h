// A pipe with a file name, for a case that holds a writer of a "file" until
// the test reads it: the writer that opens the name waits in its open (a
// POSIX FIFO) or in its first write (a Windows named pipe without buffer
// room) until Drain reads from the other end.
#pragma once

#include <cstdint>
#include <string>

namespace testenv {

class CNamedPipe {
public:
    CNamedPipe() = default;
    ~CNamedPipe();
    CNamedPipe(const CNamedPipe&) = delete;
    CNamedPipe& operator=(const CNamedPipe&) = delete;

    // Makes the pipe, named from strName in the folder (POSIX) or in the
    // system's pipe space after the folder (Windows); false when it cannot.
    bool Make(const std::string& strFolder, const std::string& strName);
    // The name a writer opens as a file.
    const std::string& Path() const { return m_strPath; }
    // Reads until the writer has closed its end: the bytes read, or -1.
    int64_t Drain();

private:
    std::string m_strPath;
    intptr_t m_hPipe = -1;
};

// A pipe with a file name and nobody at its other end, for a case where a
// reader opens the name as a file: a POSIX FIFO in the folder (a plain open
// for reading waits there for a writer), or a Windows named pipe in the
// system's pipe space (a reader's open gets the pipe at once).
class CUnwrittenPipe {
public:
    // Whether the pipe lies in the folder, so that a listing of it shows the pipe.
    static const bool kInFolder;

    CUnwrittenPipe() = default;
    ~CUnwrittenPipe();
    CUnwrittenPipe(const CUnwrittenPipe&) = delete;
    CUnwrittenPipe& operator=(const CUnwrittenPipe&) = delete;

    bool Make(const std::string& strFolder, const std::string& strName);
    const std::string& Path() const { return m_strPath; }
    // Lets go of a reader that waits in its open for a writer.
    void ReleaseWaitingReader();

private:
    std::string m_strPath;
    intptr_t m_hPipe = -1;
};

}  // namespace testenv
