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

}  // namespace testenv
