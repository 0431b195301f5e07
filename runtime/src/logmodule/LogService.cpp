// The log service: leveled lines with a time, level, file and line prefix,
// queued under a byte budget and written by one writer thread to the
// console, the debug channel and rotating files.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "runtime/mox_families.h"
#include "runtime/src/mox_hooks.h"

namespace {

// Turns log calls into finished text lines on the caller's thread and hands them to one writer
// thread through a queue. The first accepted line starts the writer, which passes each line to the
// targets that are on at that moment. Three locks split the state: m_service covers starting and
// stopping, m_ring the queue and its flags, m_file the open file and its settings. m_service is
// taken before m_ring, and the writer takes m_file while holding neither. Stopping waits for the
// writer, so it must not be called with m_ring or m_file held.
const char* const kLevelNames[] = {"DISABLE", "ERR", "DBG", "INF"};
const char kDefaultFolder[] = "./moxlog/";

class LogService {
public:
    static LogService& Instance() {
        static LogService s_service;
        return s_service;
    }

    // The writer must end first because it may still open or write the file; after that CloseFile
    // can run without the file lock.
    ~LogService() {
        StopWriter();
        CloseFile(false);
    }

    int32_t Write(uint32_t level, const char* file, int32_t line, const char* format, va_list args);
    int32_t TargetOn(int32_t target);
    int32_t TargetOff(int32_t target);
    int32_t Stop();
    // Values above MOX_LOG_INF are clamped, which also bounds the index into kLevelNames in Write.
    int32_t SetLevel(uint32_t level) {
        m_nLevel = level > MOX_LOG_INF ? static_cast<uint32_t>(MOX_LOG_INF) : level;
        return MOX_OK;
    }
    int32_t Enable() {
        m_bDisabled = false;
        return MOX_OK;
    }
    int32_t Flush(uint32_t ms);
    void EndWriter() { StopWriter(); }
    int32_t SetFolder(const char* folder);
    // A maxSize of 0 or a negative cycle leaves that setting unchanged, so each of the two public
    // setters can change one without touching the other.
    int32_t SetFileLimits(uint32_t maxSize, int32_t cycle) {
        std::lock_guard<std::mutex> lk(m_file);
        if (maxSize) m_nMaxSize = maxSize;
        if (cycle >= 0) m_nCycle = cycle ? 1 : 0;
        return MOX_OK;
    }
    int32_t CurrentFile(char* buffer, uint32_t length, bool finished);

private:
    LogService() = default;
    bool AnyTarget() const { return m_bConsole || m_bDebugger || m_bFile; }
    int32_t StartWriter();
    void StopWriter();
    static uint32_t WriterMain(void* self);
    void WriterLoop();
    void Output(const std::string& line);
    void WriteFile(const std::string& line);
    void CloseFile(bool finish);
    std::string FileName(uint32_t number, bool finished) const;

    std::atomic<uint32_t> m_nLevel{MOX_LOG_INF};
    std::atomic<bool> m_bDisabled{false};
    std::atomic<bool> m_bConsole{false};
    std::atomic<bool> m_bDebugger{false};
    std::atomic<bool> m_bFile{false};

    std::mutex m_service;  // writer start and stop
    MOX_HANDLE m_hWriter = nullptr;

    std::mutex m_ring;  // queue, budget, running and stop flags
    std::condition_variable m_hasWork;
    std::condition_variable m_drained;
    std::deque<std::string> m_queue;
    uint32_t m_nQueued = 0;  // bytes of the queued lines
    // Set while a line has left the queue but is not yet written out; Flush needs it to avoid
    // returning too early.
    bool m_bWriting = false;
    bool m_bRunning = false;
    bool m_bStopRequest = false;

    std::mutex m_file;
    MOX_HANDLE m_hFile = MOX_INVALID_FILE;
    uint64_t m_nFileSize = 0;
    // Zero-based; FileName adds 1.
    uint32_t m_nNumber = 0;
    uint32_t m_nCycle = 1;
    uint32_t m_nMaxSize = 0;
    std::string m_strFolder;
};

// The checks run before any formatting, so a line above the level or without a target costs
// little. A refused line is reported by its return code and not queued.
int32_t LogService::Write(uint32_t level, const char* file, int32_t line, const char* format, va_list args) {
    if (!file || !format) return MOX_LOG_E_PARAM;
    if (level > m_nLevel.load()) return MOX_LOG_E_LEVEL;
    if (!AnyTarget()) return MOX_LOG_E_NOTARGET;
    const int32_t started = StartWriter();
    if (started != MOX_OK) return started;

    char buffer[MOX_LOG_LINE_MAX];
    MOX_TIME_T t;
    MOX_TimeToBrokenLocal(MOX_GetTimeUs(), &t);
    // Years count from 1900 and months from 0, hence the additions; 123456 microseconds print as
    // 123.
    const int head = std::snprintf(
        buffer, sizeof(buffer), "[%04u-%02u-%02u %02u:%02u:%02u.%03u][%s][FILE:%s][LINE:%d] ",
        static_cast<unsigned>(t.year + 1900), static_cast<unsigned>(t.mon + 1), static_cast<unsigned>(t.mday),
        static_cast<unsigned>(t.hour), static_cast<unsigned>(t.min), static_cast<unsigned>(t.sec),
        static_cast<unsigned>(t.usec / 1000), kLevelNames[level], MOX_LogFileName(file), line);
    if (head < 0 || static_cast<size_t>(head) >= sizeof(buffer)) return MOX_LOG_E_FORMAT;
    const size_t room = sizeof(buffer) - static_cast<size_t>(head);
    // vsnprintf returns the full length the message needs, so a long message is refused, not cut.
    // With a room of 100, a body of 97 passes and one of 98 fails.
    const int body = std::vsnprintf(buffer + head, room, format, args);
    // CR LF and the terminator must fit behind the message.
    if (body < 0 || static_cast<size_t>(body) + 3 > room) return MOX_LOG_E_FORMAT;
    std::string text(buffer, static_cast<size_t>(head + body));
    text += "\r\n";
    // The writer subtracts the same size plus one when it takes the line out; both sides must use
    // the same formula or the budget drifts.
    const uint32_t cost = static_cast<uint32_t>(text.size() + 1);

    std::lock_guard<std::mutex> lk(m_ring);
    // A stop may have begun since StartWriter returned. A line queued now could miss the writer's
    // last look at the queue.
    if (!m_bRunning || m_bStopRequest) return MOX_LOG_E_STOPPED;
    // A full queue refuses the new line instead of blocking the caller or dropping older lines.
    if (m_nQueued + cost > MOX_LOG_QUEUE_BYTES) return MOX_LOG_E_FULL;
    m_queue.push_back(std::move(text));
    m_nQueued += cost;
    m_hasWork.notify_one();
    return MOX_OK;
}

int32_t LogService::StartWriter() {
    std::lock_guard<std::mutex> lk(m_service);
    if (m_hWriter) return MOX_OK;
    if (m_bDisabled) return MOX_LOG_E_STOPPED;
    {
        // The flags are reset before the thread exists, because a new writer that saw an old stop
        // request with an empty queue would leave at once.
        std::lock_guard<std::mutex> rk(m_ring);
        m_queue.clear();
        m_nQueued = 0;
        m_bStopRequest = false;
        m_bRunning = true;
    }
    if (MOX_Thread_Create(&m_hWriter, &LogService::WriterMain, this, MOX_STACK_LOG, 0) != MOX_OK) {
        // A null handle lets the next Write try to start the writer again.
        m_hWriter = nullptr;
        std::lock_guard<std::mutex> rk(m_ring);
        m_bRunning = false;
        return MOX_LOG_E_START;
    }
    return MOX_OK;
}

// The writer empties the queue before it ends, so no queued line is lost.
void LogService::StopWriter() {
    // Held through the wait, so no second writer can start until this one has ended.
    std::lock_guard<std::mutex> lk(m_service);
    if (!m_hWriter) return;
    {
        std::lock_guard<std::mutex> rk(m_ring);
        m_bStopRequest = true;
        m_hasWork.notify_all();
    }
    // m_ring is released by now; the writer needs it to empty the queue.
    MOX_Thread_Wait(m_hWriter);
    m_hWriter = nullptr;
    std::lock_guard<std::mutex> rk(m_ring);
    m_bRunning = false;
    m_bStopRequest = false;
    m_queue.clear();
    m_queue.shrink_to_fit();
    m_nQueued = 0;
    m_drained.notify_all();
}

uint32_t LogService::WriterMain(void* self) {
    static_cast<LogService*>(self)->WriterLoop();
    return 0;
}

void LogService::WriterLoop() {
    std::unique_lock<std::mutex> lk(m_ring);
    for (;;) {
        m_hasWork.wait(lk, [this] { return !m_queue.empty() || m_bStopRequest; });
        // The wait ended with an empty queue, so a stop was requested. Testing the queue and not
        // the flag is what gets the remaining lines written first.
        if (m_queue.empty()) break;
        std::string line = std::move(m_queue.front());
        m_queue.pop_front();
        m_nQueued -= static_cast<uint32_t>(line.size() + 1);
        m_bWriting = true;
        // Output runs unlocked so that callers of Write don't wait behind slow console or file
        // work.
        lk.unlock();
        Output(line);
        lk.lock();
        m_bWriting = false;
        if (m_queue.empty()) m_drained.notify_all();
    }
}

void LogService::Output(const std::string& line) {
    if (m_bConsole) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (m_bDebugger) MOX_OutputDebugString(line.c_str());
    if (m_bFile) WriteFile(line);
}

// Number 0 in "./moxlog/" gives "./moxlog/mox_log_1_w.log" while it is written and
// "./moxlog/mox_log_1.log" once finished. It reads m_strFolder, so callers hold the file lock.
std::string LogService::FileName(uint32_t number, bool finished) const {
    return m_strFolder + "mox_log_" + std::to_string(number + 1) + (finished ? ".log" : "_w.log");
}

// Under the file lock. `finish` renames the written file to its finished
// name; a failed rename leaves it under its "_w" name, whole.
void LogService::CloseFile(bool finish) {
    // With no file open nothing is renamed and the number stays, so repeated calls have no effect.
    if (m_hFile == MOX_INVALID_FILE) return;
    MOX_CloseFile(m_hFile);
    m_hFile = MOX_INVALID_FILE;
    m_nFileSize = 0;
    if (!finish) return;
    const std::string from = FileName(m_nNumber, false);
    const std::string to = FileName(m_nNumber, true);
    if (MOX_MoveFile(from.c_str(), to.c_str()) != MOX_OK)
        MOX_OutputDebug("LogService RenameFile[%s] failed, kept", from.c_str());
    // The number moves on even after a failed rename. When cycling it wraps to 0 after
    // MOX_LOG_CYCLE_FILES numbers.
    m_nNumber = m_nCycle ? (m_nNumber + 1) % MOX_LOG_CYCLE_FILES : m_nNumber + 1;
}

void LogService::WriteFile(const std::string& line) {
    std::lock_guard<std::mutex> lk(m_file);
    if (m_strFolder.empty()) return;
    // Rotates before the write: with a limit of 1000 and 950 bytes written, a 50-byte line still
    // fits, but an 80-byte line goes into the next file. A fresh file takes its first line
    // whatever its length.
    if (m_hFile != MOX_INVALID_FILE && m_nFileSize + line.size() > m_nMaxSize) CloseFile(true);
    if (m_hFile == MOX_INVALID_FILE) {
        // When cycling, an older finished file may hold this number; removing it frees the name
        // for the later rename.
        MOX_DeleteFile(FileName(m_nNumber, true).c_str());
        const std::string name = FileName(m_nNumber, false);
        m_hFile = MOX_OpenFile(name.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
        // The handle stays invalid, so the next line tries to open the file again.
        if (m_hFile == MOX_INVALID_FILE) {
            MOX_OutputDebug("LogService OpenFile[%s] failed", name.c_str());
            return;
        }
        m_nFileSize = 0;
    }
    uint32_t written = 0;
    if (MOX_WriteFile(m_hFile, line.data(), static_cast<uint32_t>(line.size()), &written) == MOX_OK)
        m_nFileSize += written;
}

int32_t LogService::TargetOn(int32_t target) {
    switch (target) {
    case MOX_LOG_TARGET_CONSOLE: m_bConsole = true; return MOX_OK;
    case MOX_LOG_TARGET_DEBUGGER: m_bDebugger = true; return MOX_OK;
    case MOX_LOG_TARGET_FILE: {
        {
            // Switching the file target on resets the size limit, the cycling and the folder, so
            // custom values must be set afterwards. The inner scope ends the lock before
            // SetFolder, which takes the same non-recursive mutex.
            std::lock_guard<std::mutex> lk(m_file);
            m_nMaxSize = MOX_LOG_FILE_MAX;
            m_nCycle = 0;
        }
        const int32_t rc = SetFolder(kDefaultFolder);
        if (rc != MOX_OK) return rc;
        // Set last, so the writer finds the folder and limit ready.
        m_bFile = true;
        return MOX_OK;
    }
    default: return MOX_LOG_E_PARAM;
    }
}

int32_t LogService::TargetOff(int32_t target) {
    if (target < MOX_LOG_TARGET_CONSOLE || target > MOX_LOG_TARGET_FILE) return MOX_LOG_E_PARAM;
    std::atomic<bool>& flag =
        target == MOX_LOG_TARGET_CONSOLE ? m_bConsole : (target == MOX_LOG_TARGET_DEBUGGER ? m_bDebugger : m_bFile);
    // True when this target is on and is the only one; switching off a target that is already off
    // leaves the writer running.
    const bool last =
        flag && static_cast<int>(m_bConsole) + static_cast<int>(m_bDebugger) + static_cast<int>(m_bFile) == 1;
    // The last target still receives the queued lines before the writer ends.
    if (last) StopWriter();
    flag = false;
    if (target == MOX_LOG_TARGET_FILE) {
        // A writer that tested m_bFile just before it was cleared finds the folder empty in
        // WriteFile and does not reopen the file.
        std::lock_guard<std::mutex> lk(m_file);
        CloseFile(false);
        m_strFolder.clear();
        m_nMaxSize = 0;
        m_nCycle = 1;
    }
    // Another thread's Write may have started a new writer between the first stop and the clearing
    // of the flag.
    if (!AnyTarget()) StopWriter();
    return MOX_OK;
}

int32_t LogService::Stop() {
    // Set before StopWriter: a concurrent StartWriter either sees the flag or has its writer ended
    // here. Targets and folder stay, so Enable is enough to resume.
    m_bDisabled = true;
    StopWriter();
    std::lock_guard<std::mutex> lk(m_file);
    CloseFile(false);
    return MOX_OK;
}

// Waits for a moment when nothing is queued or being written, including lines of other threads.
// Without a writer the queue is empty and it returns at once; a timeout gives MOX_ERROR.
int32_t LogService::Flush(uint32_t ms) {
    std::unique_lock<std::mutex> lk(m_ring);
    auto done = [this] { return m_queue.empty() && !m_bWriting; };
    if (ms == MOX_INFINITE) {
        m_drained.wait(lk, done);
        return MOX_OK;
    }
    return m_drained.wait_for(lk, std::chrono::milliseconds(ms), done) ? MOX_OK : MOX_ERROR;
}

// Brings the path into one form, so "C:\logs" becomes "C:/logs/" and equal folders compare equal
// below.
int32_t LogService::SetFolder(const char* folder) {
    if (!folder) return MOX_LOG_E_PARAM;
    std::string path(folder);
    for (char& c : path)
        if (c == '\\') c = '/';
    if (!path.empty() && path.back() != '/') path += '/';
    if (path.empty() || path.size() >= MOX_PATH_MAX) return MOX_LOG_E_PARAM;
    MOX_MakeDir(path.c_str());
    std::lock_guard<std::mutex> lk(m_file);
    if (path != m_strFolder) {
        // Must come before the assignment, because the rename builds both names from the old
        // m_strFolder.
        CloseFile(true);
        m_strFolder = path;
    }
    return MOX_OK;
}

int32_t LogService::CurrentFile(char* buffer, uint32_t length, bool finished) {
    if (!buffer || length == 0) return MOX_ERROR;
    std::lock_guard<std::mutex> lk(m_file);
    if (m_strFolder.empty()) return MOX_ERROR;
    const std::string name = FileName(m_nNumber, finished);
    // A name that does not fit is refused, not cut: "./moxlog/mox_log_1.log" has 22 characters and
    // needs a length of 23.
    if (name.size() + 1 > length) return MOX_ERROR;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return MOX_OK;
}

}  // namespace

int32_t MOX_LogWrite(uint32_t level, const char* file, int32_t line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t rc = LogService::Instance().Write(level, file, line, format, args);
    va_end(args);
    return rc;
}

int32_t MOX_LogTargetOn(int32_t target) { return LogService::Instance().TargetOn(target); }
int32_t MOX_LogTargetOff(int32_t target) { return LogService::Instance().TargetOff(target); }
int32_t MOX_LogStop() { return LogService::Instance().Stop(); }
int32_t MOX_LogResetLevel() { return LogService::Instance().SetLevel(MOX_LOG_INF); }
int32_t MOX_LogSetLevel(uint32_t level) { return LogService::Instance().SetLevel(level); }
int32_t MOX_LogEnable() { return LogService::Instance().Enable(); }
int32_t MOX_LogFlush(uint32_t ms) { return LogService::Instance().Flush(ms); }
// Zero is refused here because SetFileLimits would take it as "leave unchanged".
int32_t MOX_LogSetMaxFileSize(uint32_t bytes) {
    return bytes ? LogService::Instance().SetFileLimits(bytes, -1) : MOX_LOG_E_PARAM;
}
int32_t MOX_LogSetCycle(int32_t on) { return LogService::Instance().SetFileLimits(0, on ? 1 : 0); }
int32_t MOX_LogSetFolder(const char* folder) { return LogService::Instance().SetFolder(folder); }
int32_t MOX_LogCurrentFile(char* buffer, uint32_t length, int32_t finished) {
    return LogService::Instance().CurrentFile(buffer, length, finished != 0);
}

// Returns a pointer into `path`, not a copy, so it lives as long as the argument. "a/b\c.cpp"
// gives "c.cpp", and a path ending in a separator gives an empty string.
const char* MOX_LogFileName(const char* path) {
    if (!path) return nullptr;
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// Unlike Stop, this leaves m_bDisabled as it is.
void mox_log_fini() {
    LogService& log = LogService::Instance();
    log.TargetOff(MOX_LOG_TARGET_DEBUGGER);
    log.TargetOff(MOX_LOG_TARGET_FILE);
    // The console target may stay on; its writer starts again on the next line.
    log.EndWriter();
}

int32_t MOX_LogServiceStop() {
    mox_log_fini();
    return MOX_OK;
}
