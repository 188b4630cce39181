#include "logupload/log_uploader.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "common/date_time.h"
#include "common/fork_safety.h"
#include "config/sdk_configuration.h"
#include "logupload/sdk_log_entry.h"
#include "store/persisted_hardware_identifier.h"
#include "transport/sdk_http_helper.h"
#include "transport/sdk_json.h"

namespace ombrasil {
namespace {

constexpr std::string_view kLogsPath = "/sdk/logs";
static_assert(LogUploader::kMaxPending == 64, "kDroppedMessage names the bound");

struct Job {
  std::shared_ptr<CombinedLicenseLogger> logger;
  LicenseLogLevel level;
  std::string message;
  std::exception_ptr failure;
  DateTime started;
};

struct Queue {
  std::mutex lock;  // guards every member below
  std::condition_variable idle;
  std::deque<Job> waiting;
  size_t in_flight = 0;
  size_t workers = 0;
  // An entry was dropped and none has been queued since: the burst has
  // been noted already.
  bool dropping = false;
  std::function<std::string()> hardware_id_source;

  bool Idle() const { return waiting.empty() && in_flight == 0; }
};

void LockQueue(void* arg) { static_cast<Queue*>(arg)->lock.lock(); }

void UnlockQueue(void* arg) { static_cast<Queue*>(arg)->lock.unlock(); }

// The child has none of the workers. It starts empty: the parent sends its
// own entries, and uploads counted in flight would never end here.
void EmptyInChild(void* arg) {
  auto* q = static_cast<Queue*>(arg);
  new (&q->lock) std::mutex;
  new (&q->idle) std::condition_variable;  // its waiters are the parent's threads
  q->waiting.clear();
  q->in_flight = 0;
  q->workers = 0;
  q->dropping = false;
}

// Leaked on purpose: workers may still run while the host exits.
Queue& TheQueue() {
  static Queue* queue = [] {
    auto* fresh = new Queue;
    ForkSafety::Register(ForkSafety::kInnerLocks, &LockQueue, &UnlockQueue, &EmptyInChild, fresh);
    return fresh;
  }();
  return *queue;
}

// Made when the library is loaded, so no thread is ever inside its first
// use when the host forks.
[[maybe_unused]] const bool g_made = (TheQueue(), true);

SdkLogEntry MakeEntry(const Job& job, const std::function<std::string()>& hardware_id_source) {
  const std::string hardware_id =
      hardware_id_source ? hardware_id_source() : GetOrCreateHardwareIdentifier();
  SdkLogEntry entry;
  entry.TimestampUtc = FormatUtcTrimmed(job.started);
  entry.Level = std::string(LevelName(job.level));
  entry.Message = job.message;
  if (job.failure) entry.Exception = DescribeFailure(job.failure);
  entry.App = job.logger->application_name();
  if (!entry.App) entry.App = CombinedLicenseLogger::GetAppName();
  entry.Device = SdkLogEntry::DeviceName();
  entry.HardwareIdPrefix = SdkLogEntry::PrefixOf(hardware_id);
  return entry;
}

void Upload(const Job& job, const std::function<std::string()>& hardware_id_source) noexcept {
  CombinedLicenseLogger& logger = *job.logger;
  try {
    const SdkLogEntry entry = MakeEntry(job, hardware_id_source);
    std::string base = SdkConfiguration::ServerBaseEndpoint();
    while (!base.empty() && base.back() == '/') base.pop_back();
    HttpRequest request;
    request.method = "POST";
    request.url = base + std::string(kLogsPath);
    request.SetContent(SdkJson::Content(entry));
    SdkHttpHelper::AddAuthHeader(request);
    const HttpResponse response = SdkHttpHelper::Client().Send(request);
    if (response.status >= 200 && response.status <= 299) {
      logger.WriteToFile(LicenseLogLevel::Debug, LogUploader::kSentMessage, nullptr);
    } else {
      logger.WriteToFile(LicenseLogLevel::Warning,
                         std::string(LogUploader::kRefusedMessage) +
                             SdkHttpHelper::StatusName(response.status) + ", Details: " +
                             LogUploader::QuoteBody(response.body),
                         nullptr);
    }
  } catch (...) {
    // WriteToFile swallows its own failures.
    logger.WriteToFile(LicenseLogLevel::Warning, LogUploader::kFailedMessage,
                       std::current_exception());
  }
}

void Work() noexcept {
  Queue& q = TheQueue();
  std::unique_lock<std::mutex> lock(q.lock);
  while (!q.waiting.empty()) {
    std::optional<Job> job(std::move(q.waiting.front()));
    q.waiting.pop_front();
    ++q.in_flight;
    const std::function<std::string()> source = q.hardware_id_source;
    lock.unlock();
    Upload(*job, source);
    job.reset();  // the logger may go with it; not under the lock
    lock.lock();
    --q.in_flight;
  }
  --q.workers;
  if (q.Idle()) q.idle.notify_all();
}

// Every signal is blocked in the worker, so the host's signals keep going
// to its own threads. Throws std::system_error when no thread can be made.
void StartWorker() {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  const bool masked = ::pthread_sigmask(SIG_SETMASK, &all, &previous) == 0;
  try {
    std::thread([] { Work(); }).detach();
  } catch (...) {
    if (masked) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  if (masked) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void LogUploader::Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    CombinedLicenseLogger::SetUploadHook(
        [](CombinedLicenseLogger& logger, LicenseLogLevel level, std::string_view message,
           const std::exception_ptr& failure) { Start(logger, level, message, failure); });
  });
}

bool LogUploader::Start(CombinedLicenseLogger& logger, LicenseLogLevel level,
                        std::string_view message, const std::exception_ptr& failure) {
  try {
    std::shared_ptr<CombinedLicenseLogger> owner = logger.weak_from_this().lock();
    if (!owner) return false;
    Job job{std::move(owner), level, std::string(message), failure, DateTime::UtcNow()};

    Queue& q = TheQueue();
    bool note_drop = false;
    bool start_worker = false;
    {
      std::lock_guard<std::mutex> guard(q.lock);
      if (q.waiting.size() + q.in_flight >= kMaxPending) {
        note_drop = !q.dropping;
        q.dropping = true;
      } else {
        q.dropping = false;
        q.waiting.push_back(std::move(job));
        // Workers not busy with an upload are about to take one.
        if (q.workers < kMaxWorkers && q.waiting.size() > q.workers - q.in_flight) {
          ++q.workers;
          start_worker = true;
        }
      }
    }
    if (note_drop) {
      logger.WriteToFile(LicenseLogLevel::Warning, kDroppedMessage, nullptr);
      return false;
    }
    if (start_worker) {
      try {
        StartWorker();
      } catch (...) {
        // Without any worker the queued entries would never leave.
        std::deque<Job> abandoned;
        {
          std::lock_guard<std::mutex> guard(q.lock);
          --q.workers;
          if (q.workers == 0) abandoned.swap(q.waiting);
          if (q.Idle()) q.idle.notify_all();
        }
        if (!abandoned.empty()) return false;
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

std::string LogUploader::QuoteBody(std::string_view body) {
  if (body.size() <= kMaxQuotedBodyBytes) return std::string(body);
  size_t cut = kMaxQuotedBodyBytes;
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return std::string(body.substr(0, cut)) + "... (cut, " + std::to_string(body.size()) +
         " bytes in all)";
}

void LogUploader::SetHardwareIdSourceForTesting(std::function<std::string()> source) {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  q.hardware_id_source = std::move(source);
}

bool LogUploader::WaitUntilIdleForTesting(std::chrono::milliseconds timeout) {
  Queue& q = TheQueue();
  std::unique_lock<std::mutex> lock(q.lock);
  return q.idle.wait_for(lock, timeout, [&] { return q.Idle() && q.workers == 0; });
}

}  // namespace ombrasil
