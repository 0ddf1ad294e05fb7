// The `dh` generator as a server-sent event stream: Diffie-Hellman generation takes
// about a minute, so openssl's progress goes out as it comes, then the result.
#include <atomic>
#include <memory>

#include "generate/secrets.h"
#include "server/generate_params.h"
#include "server/json_answer.h"

namespace brenlo::server {
namespace {

// Progress beyond this much unsent text is dropped; the result event never is.
constexpr size_t kMaxUnsentProgress = 64 * 1024;

// One generation at a time for the whole process, so a loop of requests cannot
// start one openssl after another.
std::atomic<bool> dh_running{false};

class DHSlot {
 public:
  static std::shared_ptr<DHSlot> TryTake() {
    if (dh_running.exchange(true)) return nullptr;
    return std::shared_ptr<DHSlot>(new DHSlot());
  }
  ~DHSlot() { dh_running = false; }
  DHSlot(const DHSlot&) = delete;
  DHSlot& operator=(const DHSlot&) = delete;

 private:
  DHSlot() = default;
};

// "data: <text>\n\n", with line ends taken out of the text so it stays one event.
std::string Event(std::string_view text) {
  std::string event = "data: ";
  for (char c : text) {
    if (c != '\n' && c != '\r') event += c;
  }
  event += "\n\n";
  return event;
}

// The slot is given up before the result goes out, so a client that asks again as
// soon as it has read the result is never told a generation is still running.
void Generate(std::int64_t bits, std::shared_ptr<DHSlot> slot, BodyWriter& out) {
  auto progress = [&out](std::string_view chunk) {
    if (out.Pending() <= kMaxUnsentProgress) out.Write(Event(chunk));
  };
  Result<std::string> pem = generate::DHParams(bits, progress, "openssl", [&out] { return out.Gone(); });
  slot.reset();
  wizard::Json result = wizard::Json::object();
  if (pem) {
    result["dh"] = *pem;
  } else {
    result["error"] = pem.error();
  }
  out.Write(Event(wizard::DumpJson(result)));
}

}  // namespace

Response DHEventStream(std::int64_t bits) {
  std::shared_ptr<DHSlot> slot = DHSlot::TryTake();
  if (!slot) return JsonErr("a Diffie-Hellman generation is already running; try again when it has finished", 409);
  Response response;
  response.SetHeader("Content-Type", "text/event-stream");
  response.SetHeader("Cache-Control", "no-cache");
  response.stream = [slot = std::move(slot), bits](BodyWriter& out) mutable { Generate(bits, std::move(slot), out); };
  return response;
}

}  // namespace brenlo::server
