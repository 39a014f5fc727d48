// Page messages credited to the window that sent them. A window opened for a page runs with its
// opener's content manager, whose message signal names no sender; while such windows live, each
// message carries its document's token (gtk_page_channel.js) and the views are asked for theirs.
#include <deque>
#include <map>

#include "platform/base/embedded.h"
#include "platform/gtk/gtk_internal.h"

HALVIX_DECLARE_EMBEDDED(halvix_gtk_page_channel_js);

namespace halvix::platform::gtk {

struct PageChannel {
  struct Message {
    std::optional<std::string> token;
    std::string body;
    bool asked = false;  // the views were asked for their tokens on its behalf
  };
  struct Sender {
    std::weak_ptr<WindowRecord> record;  // empty: two views claimed the token
    std::uint64_t generation = 0;        // the document that holds the token
  };
  std::deque<Message> queue;
  std::map<std::string, Sender> senders;
  bool asking = false;
};

namespace {

constexpr std::size_t kMaxSenders = 64;  // documents seen by one channel; older ones are forgotten

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    if (text) out = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  return out;
}

// A message is text (a page that posts on its own) or the channel's {document, body}.
std::optional<PageChannel::Message> read_message(JSCValue* value) {
  if (!value) return std::nullopt;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    PageChannel::Message m{std::nullopt, text ? text : "", false};
    g_free(text);
    return m;
  }
  if (!jsc_value_is_object(value)) return std::nullopt;
  auto token = string_property(value, "document");
  auto body = string_property(value, "body");
  if (!token || !body) return std::nullopt;
  return PageChannel::Message{std::move(token), std::move(*body), false};
}

std::vector<std::shared_ptr<WindowRecord>> sharers(const WindowRecord& owner) {
  std::vector<std::shared_ptr<WindowRecord>> out;
  for (const auto& w : owner.backend->windows())
    if (w->alive() && w->page_content == owner.content) out.push_back(w);
  return out;
}

void deliver(WindowRecord& sender, const std::string& body) {
  auto hook = sender.hooks.ipc_message;
  if (hook && sender.document.committed()) hook(body, sender.document.address());
}

// No window can be named: the core only checks the key (a wrong one is still reported).
void deliver_unattributed(WindowRecord& owner, const std::string& body) {
  auto hook = owner.hooks.ipc_message;
  if (hook) hook(body, "");
}

std::shared_ptr<WindowRecord> known_sender(PageChannel& channel, const std::string& token) {
  auto it = channel.senders.find(token);
  if (it == channel.senders.end()) return nullptr;
  auto record = it->second.record.lock();
  // A token belongs to one document: after the view's next commit it names nothing.
  if (!record || !record->alive() || record->document.generation() != it->second.generation) return nullptr;
  return record;
}

void drain(WindowRecord& owner);

struct TokenQuery {
  std::weak_ptr<WindowRecord> owner;
  std::weak_ptr<WindowRecord> view;
  std::shared_ptr<int> remaining;
};

void on_token(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<TokenQuery> query(static_cast<TokenQuery*>(data));
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  auto owner = query->owner.lock();
  auto view = query->view.lock();
  if (owner && view && view->alive() && value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    std::string token = text ? text : "";
    g_free(text);
    PageChannel& channel = *owner->channel;
    if (channel.senders.size() >= kMaxSenders) channel.senders.clear();
    auto [it, fresh] = channel.senders.try_emplace(token, PageChannel::Sender{view, view->document.generation()});
    if (!fresh && it->second.record.lock() != view) it->second.record.reset();  // claimed twice: nobody's
  }
  if (value) g_object_unref(value);
  if (--*query->remaining > 0 || !owner) return;
  owner->channel->asking = false;
  drain(*owner);
}

void ask_for_tokens(WindowRecord& owner, const std::vector<std::shared_ptr<WindowRecord>>& views) {
  owner.channel->asking = true;
  auto remaining = std::make_shared<int>(static_cast<int>(views.size()));
  auto self = owner.backend->find_record(&owner);
  for (const auto& v : views) {
    webkit_web_view_evaluate_javascript(v->view, "window.__halvix_channel && window.__halvix_channel.document", -1,
                                        nullptr, nullptr, nullptr, on_token, new TokenQuery{self, v, remaining});
  }
}

void drain(WindowRecord& owner) {
  PageChannel& channel = *owner.channel;
  while (!channel.queue.empty() && !channel.asking && owner.alive()) {
    PageChannel::Message& m = channel.queue.front();
    auto views = sharers(owner);
    if (views.size() == 1 && views.front().get() == &owner) {
      deliver(owner, m.body);  // no other window shares the handler: the sender is certain
    } else if (auto sender = m.token ? known_sender(channel, *m.token) : nullptr) {
      deliver(*sender, m.body);
    } else if (m.token && !m.asked) {
      m.asked = true;
      ask_for_tokens(owner, views);
      return;
    } else {
      deliver_unattributed(owner, m.body);
    }
    channel.queue.pop_front();
  }
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& owner = *static_cast<WindowRecord*>(data);
  auto message = read_message(gtk_compat::message_value(result));
  if (!owner.alive() || !message) return;
  owner.channel->queue.push_back(std::move(*message));
  drain(owner);
}

}  // namespace

void open_page_channel(WindowRecord& owner) {
  owner.channel = std::make_shared<PageChannel>();
  g_signal_connect(owner.content, "script-message-received::halvix", G_CALLBACK(on_script_message), &owner);
}

std::string_view page_channel_script() { return HALVIX_EMBEDDED_TEXT(halvix_gtk_page_channel_js); }

}  // namespace halvix::platform::gtk
