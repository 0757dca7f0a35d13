#include "common/child_runner.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "common/child_pool.h"
#include "common/process_guard.h"

namespace valkoris {

namespace {

// The program's own processes: started with this word after the program's
// path, the job on standard input and the result pipe as standard output.
// It is no option: a run by hand (standard input or output not a pipe)
// is refused.
constexpr wchar_t kChildWord[] = L" --child-process";
constexpr std::size_t kChildWordLength = sizeof kChildWord / sizeof kChildWord[0] - 1;
constexpr std::uint32_t kJobMagic = 0x564b4348;  // "VKCH"
// The largest context a child takes.
constexpr std::size_t kMaxContextBytes = 1 << 20;
// The status of a child that could not set itself up, as on POSIX.
constexpr int kSetupFailed = 127;
// The exit code given to a child ended at its deadline or at the close.
constexpr UINT kKilledCode = 0xC000013A;
// A running child's pipe is read at least this often, so that one that
// writes more than the pipe holds does not wait for long.
constexpr DWORD kLookAgainMs = 10;

struct JobHead {
  std::uint32_t magic;
  std::uint32_t reserved;
  std::uint64_t workOffset;  // the function's place in the program's image
  std::uint64_t contextBytes;
};

struct Slot {
  HANDLE process;
  HANDLE job;   // the child and whatever it starts; null: the child alone
  HANDLE pipe;  // the result's read end; null once it has ended
};

}  // namespace

struct child_pool::SystemPool {
  Slot* slots;
  HANDLE* waits;  // the processes waited on at once
};

namespace {

void CloseHandleOnce(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
  }
  handle = nullptr;
}

// The system's reason as the error number the callers print.
int ErrorNumber(DWORD error) {
  switch (error) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
      return ENOMEM;
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_MAX_THRDS_REACHED:
      return EAGAIN;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    default:
      return EINVAL;
  }
}

bool WantsResources(int error) { return error == EAGAIN || error == EMFILE || error == ENOMEM; }

std::uintptr_t ImageBase() { return reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)); }

std::size_t ImageSize() {
  const unsigned char* base = reinterpret_cast<const unsigned char*>(ImageBase());
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->OptionalHeader.SizeOfImage;
}

// Reads what the pipe holds now, without waiting; closes it at its end.
void Drain(ChildPoolState& pool, std::size_t place) {
  Slot& slot = pool.system->slots[place];
  unsigned char scratch[4096];
  while (slot.pipe != nullptr) {
    DWORD available = 0;
    if (!PeekNamedPipe(slot.pipe, nullptr, 0, nullptr, &available, nullptr)) {
      CloseHandleOnce(slot.pipe);  // every writer has gone
      return;
    }
    if (available == 0) {
      return;
    }
    std::size_t size = 0;
    unsigned char* into = child_pool::ReadInto(pool, place, scratch, sizeof scratch, &size);
    size = size < available ? size : available;
    DWORD got = 0;
    if (!ReadFile(slot.pipe, into, static_cast<DWORD>(size), &got, nullptr) || got == 0) {
      CloseHandleOnce(slot.pipe);
      return;
    }
    child_pool::CountRead(pool, place, got);
  }
}

void KillGroup(Slot& slot) {
  if (slot.job != nullptr) {
    TerminateJobObject(slot.job, kKilledCode);
  }
  TerminateProcess(slot.process, kKilledCode);
}

// Ends the place: what the child and whatever it started still run is
// killed, the rest of the pipe read and the place freed.
void Conclude(ChildPoolState& pool, std::size_t place, ChildEnd end, int code, MonotonicTime now,
              ChildOutcome& outcome) {
  Slot& slot = pool.system->slots[place];
  KillGroup(slot);
  Drain(pool, place);
  CloseHandleOnce(slot.pipe);
  // Closing the job kills what is still in it.
  CloseHandleOnce(slot.job);
  CloseHandleOnce(slot.process);
  child_pool::FreePlace(pool, place, end, code, pool.slots[place].received, now, outcome);
}

// An exit code that is an exception's (error severity, or a breakpoint)
// and not one a program returns.
bool IsException(DWORD code) { return (code & 0xC0000000) == 0xC0000000 || code == 0x80000003; }

bool Ended(ChildPoolState& pool, std::size_t place, ChildOutcome& outcome) {
  const HANDLE process = pool.system->slots[place].process;
  if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
    return false;
  }
  const MonotonicTime now = MonotonicNow();
  Drain(pool, place);
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) {
    Conclude(pool, place, ChildEnd::kFinished, -1, now, outcome);
  } else if (IsException(code)) {
    Conclude(pool, place, ChildEnd::kSignaled, static_cast<int>(code), now, outcome);
  } else {
    Conclude(pool, place, ChildEnd::kFinished, static_cast<int>(code), now, outcome);
  }
  return true;
}

// An inheritable copy of handle, for the child only.
HANDLE InheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// Starts the program as a child, suspended, with taskRead as its standard
// input, resultWrite as its standard output and the null device as its
// standard error; only these three handles are inherited.
bool CreateChild(HANDLE taskRead, HANDLE resultWrite, PROCESS_INFORMATION& started) {
  wchar_t program[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) {
    return false;
  }
  static wchar_t line[MAX_PATH * 4 + 3 + kChildWordLength];
  std::swprintf(line, sizeof line / sizeof line[0], L"\"%ls\"%ls", program, kChildWord);

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE null =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE input = InheritableCopy(taskRead);
  HANDLE output = InheritableCopy(resultWrite);
  bool made = false;
  if (null != INVALID_HANDLE_VALUE && input != nullptr && output != nullptr) {
    HANDLE handles[3] = {input, output, null};
    STARTUPINFOEXW info;
    std::memset(&info, 0, sizeof info);
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = input;
    info.StartupInfo.hStdOutput = output;
    info.StartupInfo.hStdError = null;
    // Only the three handles: none of the program's own (its output, which
    // a monitoring agent waits on) goes to the child.
    SIZE_T listBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
    alignas(8) static unsigned char listBuffer[256];
    LPPROC_THREAD_ATTRIBUTE_LIST list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer);
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    bool listed = false;
    if (listBytes <= sizeof listBuffer &&
        InitializeProcThreadAttributeList(list, 1, 0, &listBytes)) {
      listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                         sizeof handles, nullptr, nullptr) != 0;
      if (listed) {
        info.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      } else {
        DeleteProcThreadAttributeList(list);
      }
    }
    made = CreateProcessW(program, line, nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                          &info.StartupInfo, &started) != 0;
    if (listed) {
      DeleteProcThreadAttributeList(list);
    }
  }
  const DWORD error = GetLastError();
  CloseHandleOnce(input);
  CloseHandleOnce(output);
  CloseHandleOnce(null);
  SetLastError(error);
  return made;
}

// --- The child's side -------------------------------------------------------

[[noreturn]] void EndChild(int status) {
  // No exit handlers, no stdio flush, no DLL detach: a driver's handlers
  // are not this process's to run.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status & 0xff));
  _exit(status & 0xff);
}

bool ReadWhole(HANDLE from, void* into, std::size_t size) {
  unsigned char* bytes = static_cast<unsigned char*>(into);
  while (size > 0) {
    DWORD got = 0;
    const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
    if (!ReadFile(from, bytes, chunk, &got, nullptr) || got == 0) {
      return false;
    }
    bytes += got;
    size -= got;
  }
  return true;
}

bool EndsWithChildWord(const wchar_t* line) {
  const std::size_t length = std::wcslen(line);
  return length > kChildWordLength &&
         std::wcscmp(line + length - kChildWordLength, kChildWord) == 0;
}

// The program started as its own child: runs the job it is handed and
// ends. Runs before main, so that nothing of the program's own start (its
// options, its output) happens in a child.
void RunAsChildWhenStartedSo() {
  if (!EndsWithChildWord(GetCommandLineW())) {
    return;
  }
  ProtectProcess();
  HANDLE task = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE standardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  if (GetFileType(task) != FILE_TYPE_PIPE || GetFileType(standardOutput) != FILE_TYPE_PIPE) {
    std::fputs(
        "this mode is the program's own, for the processes it starts; it is not run by "
        "hand\n",
        stderr);
    std::fflush(stderr);
    EndChild(kSetupFailed);
  }
  // The result pipe, kept apart from standard output before that becomes
  // the null device.
  HANDLE result = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), standardOutput, GetCurrentProcess(), &result, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    EndChild(kSetupFailed);
  }
  JobHead head;
  if (!ReadWhole(task, &head, sizeof head) || head.magic != kJobMagic ||
      head.workOffset >= ImageSize() || head.contextBytes > kMaxContextBytes) {
    EndChild(kSetupFailed);
  }
  const std::size_t contextBytes = static_cast<std::size_t>(head.contextBytes);
  void* context = std::calloc(1, contextBytes > 0 ? contextBytes : 1);
  if (context == nullptr || !ReadWhole(task, context, contextBytes)) {
    EndChild(kSetupFailed);
  }
  // Nothing a driver prints goes anywhere, and nothing reads the job pipe.
  const int null = _open("NUL", _O_RDWR | _O_BINARY);
  if (null < 0) {
    EndChild(kSetupFailed);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (null != fd && _dup2(null, fd) != 0) {
      EndChild(kSetupFailed);
    }
  }
  const HANDLE nullHandle = reinterpret_cast<HANDLE>(_get_osfhandle(0));
  SetStdHandle(STD_INPUT_HANDLE, nullHandle);
  SetStdHandle(STD_OUTPUT_HANDLE, nullHandle);
  SetStdHandle(STD_ERROR_HANDLE, nullHandle);
  const int resultFd = _open_osfhandle(reinterpret_cast<std::intptr_t>(result), _O_BINARY);
  if (resultFd < 0) {
    EndChild(kSetupFailed);
  }
  const ChildWork work =
      reinterpret_cast<ChildWork>(ImageBase() + static_cast<std::uintptr_t>(head.workOffset));
  EndChild(work(resultFd, context));
}

// Before main: a program that uses the runner checks at its start whether
// it is one of its own children.
struct ChildStartCheck {
  ChildStartCheck() { RunAsChildWhenStartedSo(); }
};
const ChildStartCheck kChildStartCheck;

}  // namespace

// A child is a process of its own that gets only its job: no memory of the
// program's is inherited.
void* AllocateUninherited(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    return nullptr;
  }
  return std::calloc(count > 0 ? count : 1, size > 0 ? size : 1);
}

void FreeUninherited(void* memory, std::size_t, std::size_t) { std::free(memory); }

namespace child_pool {

bool OpenSystemPool(ChildPoolState& pool) {
  SystemPool* system = static_cast<SystemPool*>(std::calloc(1, sizeof(SystemPool)));
  if (system == nullptr) {
    return false;
  }
  pool.system = system;
  system->slots = static_cast<Slot*>(std::calloc(pool.places, sizeof(Slot)));
  system->waits = static_cast<HANDLE*>(std::calloc(MAXIMUM_WAIT_OBJECTS, sizeof(HANDLE)));
  return system->slots != nullptr && system->waits != nullptr;
}

void CloseSystemPool(ChildPoolState& pool) {
  if (pool.system != nullptr) {
    std::free(pool.system->slots);
    std::free(pool.system->waits);
    std::free(pool.system);
    pool.system = nullptr;
  }
}

int RefusedJob(const ChildJob& job) { return job.contextBytes > kMaxContextBytes ? E2BIG : 0; }

ChildStart StartInPlace(ChildPoolState& pool, std::size_t place, const ChildJob& job, int* error) {
  const std::size_t taskBytes = sizeof(JobHead) + job.contextBytes;
  // Pipes that hold the whole job and the whole result: neither side waits
  // on the other to write.
  HANDLE taskRead = nullptr;
  HANDLE taskWrite = nullptr;
  HANDLE resultRead = nullptr;
  HANDLE resultWrite = nullptr;
  if (!CreatePipe(&taskRead, &taskWrite, nullptr, static_cast<DWORD>(taskBytes))) {
    *error = ErrorNumber(GetLastError());
    return WantsResources(*error) ? ChildStart::kWaitForOne : ChildStart::kFailed;
  }
  if (!CreatePipe(&resultRead, &resultWrite, nullptr, static_cast<DWORD>(pool.resultBytes))) {
    *error = ErrorNumber(GetLastError());
    CloseHandleOnce(taskRead);
    CloseHandleOnce(taskWrite);
    return WantsResources(*error) ? ChildStart::kWaitForOne : ChildStart::kFailed;
  }
  PROCESS_INFORMATION started;
  std::memset(&started, 0, sizeof started);
  const bool made = CreateChild(taskRead, resultWrite, started);
  const DWORD createError = GetLastError();
  CloseHandleOnce(taskRead);
  CloseHandleOnce(resultWrite);
  if (!made) {
    CloseHandleOnce(taskWrite);
    CloseHandleOnce(resultRead);
    *error = ErrorNumber(createError);
    return WantsResources(*error) ? ChildStart::kWaitForOne : ChildStart::kFailed;
  }
  // A job of its own that dies with its last handle, which only this
  // process holds: a child ends with the program, killed or not, and takes
  // what it started with it.
  HANDLE group = CreateJobObjectW(nullptr, nullptr);
  if (group != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    std::memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(group, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits) ||
        !AssignProcessToJobObject(group, started.hProcess)) {
      CloseHandleOnce(group);
    }
  }
  // Running before the job is written: a pipe that holds less than the job
  // is read as it is written.
  ResumeThread(started.hThread);
  CloseHandleOnce(started.hThread);
  JobHead head = {
      kJobMagic, 0,
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(job.work) - ImageBase()),
      job.contextBytes};
  DWORD wrote = 0;
  const bool handed =
      WriteFile(taskWrite, &head, sizeof head, &wrote, nullptr) && wrote == sizeof head &&
      (job.contextBytes == 0 ||
       (WriteFile(taskWrite, job.context, static_cast<DWORD>(job.contextBytes), &wrote, nullptr) &&
        wrote == job.contextBytes));
  CloseHandleOnce(taskWrite);
  Slot& slot = pool.system->slots[place];
  slot.process = started.hProcess;
  slot.job = group;
  slot.pipe = resultRead;
  if (!handed) {
    // A child without its job: seen as one that ended without an answer.
    TerminateProcess(started.hProcess, kSetupFailed);
  }
  return ChildStart::kStarted;
}

MonotonicTime BeginLook(ChildPoolState&) { return MonotonicNow(); }

bool LookAtPlace(ChildPoolState& pool, std::size_t place, MonotonicTime, ChildOutcome& outcome) {
  Drain(pool, place);
  return Ended(pool, place, outcome);
}

void KillInPlace(ChildPoolState& pool, std::size_t place, MonotonicTime now,
                 ChildOutcome& outcome) {
  Conclude(pool, place, ChildEnd::kKilledAtDeadline, 0, now, outcome);
}

// Waits for a running child's end, its next deadline, or the next look at
// the pipes, whichever comes first.
void WaitForEvents(ChildPoolState& pool) {
  const MonotonicTime now = MonotonicNow();
  std::int64_t wait = static_cast<std::int64_t>(kLookAgainMs) * 1000000;
  DWORD count = 0;
  for (std::size_t n = 0; n < pool.places; ++n) {
    const std::size_t i = (pool.nextService + n) % pool.places;
    if (!pool.slots[i].running) {
      continue;
    }
    const std::int64_t left = pool.slots[i].deadline.nanoseconds - now.nanoseconds;
    wait = left < wait ? left : wait;
    if (count < MAXIMUM_WAIT_OBJECTS) {
      pool.system->waits[count++] = pool.system->slots[i].process;
    }
  }
  if (count == 0 || wait <= 0) {
    return;
  }
  const DWORD ms = static_cast<DWORD>((wait + 999999) / 1000000);
  WaitForMultipleObjects(count, pool.system->waits, FALSE, ms);
}

// A concluded child's process is ended and its handles closed: none is on
// its way out.
bool WaitForOneOnItsWayOut(ChildPoolState&) { return false; }

}  // namespace child_pool

// The names of the exceptions a driver's fault ends a process with.
void DescribeChildCrash(int code, char* words, std::size_t size) {
  struct Named {
    DWORD code;
    const char* name;
  };
  static const Named kNames[] = {
      {0xC0000005, "access violation"},
      {0xC0000006, "in-page error"},
      {0xC000001D, "illegal instruction"},
      {0xC0000025, "non-continuable exception"},
      {0xC000008C, "array bounds exceeded"},
      {0xC000008E, "floating-point division by zero"},
      {0xC0000090, "floating-point invalid operation"},
      {0xC0000094, "integer division by zero"},
      {0xC0000095, "integer overflow"},
      {0xC0000096, "privileged instruction"},
      {0xC00000FD, "stack overflow"},
      {0xC0000374, "heap corruption"},
      {0xC0000409, "stack buffer overrun"},
      {0xC0000135, "a DLL was not found"},
      {0xC0000142, "a DLL failed to initialise"},
      {0x80000003, "breakpoint"},
  };
  const DWORD exception = static_cast<DWORD>(code);
  for (const Named& named : kNames) {
    if (named.code == exception) {
      std::snprintf(words, size, "exception 0x%08lX, %s", static_cast<unsigned long>(exception),
                    named.name);
      return;
    }
  }
  std::snprintf(words, size, "exception 0x%08lX", static_cast<unsigned long>(exception));
}

}  // namespace valkoris
