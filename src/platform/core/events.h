// Values that cross the platform boundary: handler answers, window features, events, geometry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/url/url.h"

namespace halvix::platform {

enum class NavigationDecision { Allow, Cancel };

// Answers of a permission handler: the byte values the handlers use.
enum class PermissionAnswer : std::uint8_t { Allow = 0, Deny = 1, Default = 2 };
// Device classes. The web view raises microphone, camera and any other capture device; the
// kinds 2 to 4 have answers in the media decision but this web view never raises them.
using PermissionKind = std::uint8_t;
inline constexpr PermissionKind kPermissionMicrophone = 0;
inline constexpr PermissionKind kPermissionCamera = 1;
inline constexpr PermissionKind kPermissionUnraised2 = 2;
inline constexpr PermissionKind kPermissionUnraised3 = 3;
inline constexpr PermissionKind kPermissionUnraised4 = 4;
inline constexpr PermissionKind kPermissionOtherCapture = 15;

struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct LogicalSize {
  double width = 0, height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// The opener of a new-window request: the requesting web view and the configuration the web view
// wants the new one to use. Backend-specific; released when the last holder drops it.
class Opener {
 public:
  virtual ~Opener() = default;
};

struct WindowFeatures {
  std::optional<LogicalSize> size;
  std::optional<LogicalPosition> position;
  std::shared_ptr<Opener> opener;
};

class Window;
// A new-window answer: create (with the window built for it) or deny.
struct NewWindowAnswer {
  std::shared_ptr<Window> window;  // null: deny
  static NewWindowAnswer deny() { return {}; }
  static NewWindowAnswer create(std::shared_ptr<Window> w) { return {std::move(w)}; }
  bool denied() const { return window == nullptr; }
};

using NavigationHandler = std::function<NavigationDecision(const url::Url&)>;
using NewWindowHandler = std::function<NewWindowAnswer(const url::Url&, WindowFeatures)>;
// The web view is given by its window; the handler may ask it for the current page address.
using PermissionHandler = std::function<PermissionAnswer(Window&, PermissionKind)>;

enum class RunEventKind { Ready, ExitRequested, Exit, Other };
struct RunEvent {
  RunEventKind kind = RunEventKind::Other;
  int exit_code = 0;
};

enum class WindowEventKind { CloseRequested, Destroyed, Moved, Resized, Focused, Other };
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  PhysicalPosition position;  // Moved
  PhysicalSize size;          // Resized
};

}  // namespace halvix::platform
