#include "tests/player/XdndDrop.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace desktop {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(30);
constexpr std::uint32_t kVersion = 5;

struct EventDeleter {
  void operator()(xcb_generic_event_t* event) const { std::free(event); }
};
using Event = std::unique_ptr<xcb_generic_event_t, EventDeleter>;

class Source {
 public:
  Source() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~Source() { xcb_disconnect(connection_); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  bool Open(std::string& problem) {
    if (xcb_connection_has_error(connection_) != 0) {
      problem = "cannot connect to the X display";
      return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    selection_ = Atom("XdndSelection");
    xcb_set_selection_owner(connection_, window_, selection_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    return true;
  }

  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  void Message(xcb_window_t target, const char* type, std::uint32_t a, std::uint32_t b, std::uint32_t c,
               std::uint32_t d) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = target;
    message.type = Atom(type);
    message.data.data32[0] = window_;
    message.data.data32[1] = a;
    message.data.data32[2] = b;
    message.data.data32[3] = c;
    message.data.data32[4] = d;
    xcb_send_event(connection_, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

  // The next event, waiting until the deadline; nullptr after it.
  Event Next(Clock::time_point deadline) {
    for (;;) {
      if (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) return Event(event);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || xcb_connection_has_error(connection_) != 0) return nullptr;
      pollfd watch{xcb_get_file_descriptor(connection_), POLLIN, 0};
      poll(&watch, 1, static_cast<int>(left));
    }
  }

  // Hands the dropped data to the window that asks for it.
  void Answer(const xcb_selection_request_event_t& request, const std::string& uris) {
    const xcb_atom_t uriList = Atom("text/uri-list");
    const xcb_atom_t targets = Atom("TARGETS");
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = request.property;
    if (request.target == uriList) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, uriList, 8,
                          static_cast<std::uint32_t>(uris.size()), uris.data());
    } else if (request.target == targets) {
      const xcb_atom_t offered[] = {targets, uriList};
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32, 2,
                          offered);
    } else {
      notify.property = XCB_ATOM_NONE;
    }
    xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(connection_);
  }

  xcb_atom_t Selection() const { return selection_; }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
};

bool IsMessage(const Event& event, xcb_atom_t type) {
  if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
  return reinterpret_cast<const xcb_client_message_event_t*>(event.get())->type == type;
}

}  // namespace

DropOutcome DropFile(const std::string& window, int x, int y, const std::string& path, std::string& problem) {
  Source source;
  if (!source.Open(problem)) return DropOutcome::failed;
  const auto target = static_cast<xcb_window_t>(std::strtoul(window.c_str(), nullptr, 0));
  const xcb_atom_t uriList = source.Atom("text/uri-list");
  const xcb_atom_t status = source.Atom("XdndStatus");
  const xcb_atom_t finished = source.Atom("XdndFinished");
  const std::uint32_t position = (static_cast<std::uint32_t>(x) << 16) | static_cast<std::uint32_t>(y);
  const auto deadline = Clock::now() + kPatience;

  const std::string uris = "file://" + path + "\r\n";
  // The window may ask for the data at any time, already while the drag is over it.
  auto next = [&](xcb_atom_t wanted) -> Event {
    for (;;) {
      Event event = source.Next(deadline);
      if (!event || IsMessage(event, wanted)) return event;
      if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event.get());
        if (request->selection == source.Selection()) source.Answer(*request, uris);
      }
    }
  };

  source.Message(target, "XdndEnter", kVersion << 24, uriList, XCB_ATOM_NONE, XCB_ATOM_NONE);
  source.Message(target, "XdndPosition", 0, position, XCB_CURRENT_TIME, source.Atom("XdndActionCopy"));
  const Event answer = next(status);
  if (!answer) {
    problem = "the window never answered the drag";
    return DropOutcome::failed;
  }
  if ((reinterpret_cast<const xcb_client_message_event_t*>(answer.get())->data.data32[1] & 1) == 0) {
    source.Message(target, "XdndLeave", 0, 0, 0, 0);
    return DropOutcome::refused;
  }
  source.Message(target, "XdndDrop", 0, XCB_CURRENT_TIME, 0, 0);
  if (!next(finished)) {
    problem = "the window did not finish the drop";
    return DropOutcome::failed;
  }
  return DropOutcome::dropped;
}

}  // namespace desktop
