// The update status, its JSON form and the status command.
#include "orv_update/update_status.h"

#include "orv_update/ready.h"

namespace halvix::orv_update {
namespace {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

// Appends without clearing out; only std::bad_alloc is caught, and it becomes an Error.
Result<void> serialize_update_status(const UpdateStatus& status, std::string& out) {
  try {
    out += "{\"state\":";
    append_json_string(out, status.state == UpdateState::Ready ? "ready" : "none");
    out += ",\"version\":";
    if (status.version) {
      append_json_string(out, *status.version);
    } else {
      out += "null";
    }
    out += '}';
  } catch (const std::bad_alloc&) {
    return make_error("out of memory");
  }
  return ok();
}

// Returns the default status (None, no version) when Ready is not registered or nothing is
// pending; the version string is copied while the lock is held.
UpdateStatus current_update_status(const platform::AppHandle& app) {
  auto ready = platform::lookup_state<Ready>(app);
  if (!ready) return {};
  std::lock_guard guard(ready->lock);  // held only for the copy
  if (!ready->pending) return {};
  return UpdateStatus{UpdateState::Ready, ready->pending->update.version};
}

// Returns false for any other command so the caller can try its next handler; for the status
// command it replies once, on each path. The text is parsed back into a JSON value so that the
// reply carries an object rather than a string.
bool dispatch_app_command(platform::CommandCall& call) {
  if (call.command != kStatusCommand) return false;
  const UpdateStatus status = current_update_status(call.app);
  std::string body;
  body.reserve(128);
  if (auto written = serialize_update_status(status, body); !written) {
    call.reply(written.error());
    return true;
  }
  auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    call.reply(make_error("the update status is not valid JSON"));
    return true;
  }
  call.reply(std::move(json));
  return true;
}

}  // namespace halvix::orv_update
