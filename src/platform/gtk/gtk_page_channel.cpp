// Page messages credited to the window that sent them. A window opened for a page runs with its
// opener's content manager, whose message signal names no sender; while such windows live, each
// message carries its document's token (gtk_page_channel.js) and the views are asked for theirs.
// Who may have sent a message is fixed when it arrives: the views that shared the handler then,
// each with the document it showed. Later answers can only pick one of those documents.
#include <deque>
#include <map>

#include "platform/base/embedded.h"
#include "platform/core/page_json.h"
#include "platform/gtk/gtk_internal.h"

HALVIX_DECLARE_EMBEDDED(halvix_gtk_page_channel_js);

namespace halvix::platform::gtk {

struct PageChannel {
  // One view's document at a moment: the view, the commit it showed then, and that document's address.
  struct Document {
    std::weak_ptr<WindowRecord> view;
    std::uint64_t generation = 0;
    std::string address;
  };
  struct Message {
    std::optional<std::string> token;
    std::string body;
    std::optional<Document> sender;  // none, and not waiting: nobody can be credited
    bool waiting = false;            // the sender is among `sharers`, to be told by their tokens
    std::vector<Document> sharers;   // the views that shared the handler when it arrived
    std::uint64_t round = 0;         // the round of questions asked after it arrived; 0: none yet
  };
  // A token as a view answered for it: the view's document at that commit holds it.
  struct Claim {
    std::weak_ptr<WindowRecord> view;
    std::uint64_t generation = 0;
    bool disputed = false;  // two views answered with it: it names nobody
  };
  std::deque<Message> queue;
  std::map<std::string, Claim> claims;
  std::uint64_t rounds_started = 0;
  std::uint64_t rounds_finished = 0;
  bool asking = false;
};

namespace {

constexpr std::size_t kMaxClaims = 64;  // documents seen by one channel; older ones are forgotten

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

// A message is text (a page that posts on its own) or the channel's {document, body}. One too
// large to read is dropped here already, as the bridge would drop it, so no queue holds it.
std::optional<PageChannel::Message> read_message(JSCValue* value) {
  if (!value) return std::nullopt;
  PageChannel::Message m;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    m.body = text ? text : "";
    g_free(text);
  } else if (jsc_value_is_object(value)) {
    m.token = string_property(value, "document");
    auto body = string_property(value, "body");
    if (!m.token || !body) return std::nullopt;
    m.body = std::move(*body);
  } else {
    return std::nullopt;
  }
  if (m.body.size() > kPageMessageMaxBytes) return std::nullopt;
  return m;
}

std::vector<std::shared_ptr<WindowRecord>> sharers(const WindowRecord& owner) {
  std::vector<std::shared_ptr<WindowRecord>> out;
  for (const auto& w : owner.backend->windows())
    if (w->alive() && w->page_content == owner.content) out.push_back(w);
  return out;
}

PageChannel::Document document_of(const std::shared_ptr<WindowRecord>& view) {
  return {view, view->document.generation(), view->document.address()};
}

// The view still shows the document: a later commit (or the window's end) means it is gone.
std::shared_ptr<WindowRecord> still_shown(const PageChannel::Document& d) {
  auto view = d.view.lock();
  if (!view || !view->alive() || !view->document.committed() || view->document.generation() != d.generation) return nullptr;
  return view;
}

// The document among `candidates` whose view answered for the token while showing it.
std::optional<PageChannel::Document> claimant(const PageChannel& channel, const std::string& token,
                                              const std::vector<PageChannel::Document>& candidates) {
  auto it = channel.claims.find(token);
  if (it == channel.claims.end() || it->second.disputed) return std::nullopt;
  auto view = it->second.view.lock();
  for (const auto& d : candidates)
    if (view && d.view.lock() == view && d.generation == it->second.generation) return d;
  return std::nullopt;
}

// A message nobody is credited with is judged as a page with no address; the core still checks
// its key (a wrong one is reported) and refuses it.
void deliver(WindowRecord& owner, const PageChannel::Message& m) {
  auto view = m.sender ? still_shown(*m.sender) : nullptr;
  auto hook = view ? view->hooks.ipc_message : owner.hooks.ipc_message;
  if (hook) hook(m.body, view ? m.sender->address : std::string());
}

void drain(WindowRecord& owner);

struct TokenQuery {
  std::weak_ptr<WindowRecord> owner;
  std::weak_ptr<WindowRecord> view;
  std::uint64_t generation;  // the view's commit when it was asked
  std::shared_ptr<int> remaining;
};

void note_claim(PageChannel& channel, const std::shared_ptr<WindowRecord>& view, const std::string& token,
                std::uint64_t generation) {
  auto it = channel.claims.find(token);
  if (it == channel.claims.end()) {
    if (channel.claims.size() >= kMaxClaims) channel.claims.clear();
    channel.claims.emplace(token, PageChannel::Claim{view, generation, false});
  } else if (it->second.view.lock() == view) {
    it->second.generation = generation;  // the same document, shown again (a back-forward restore)
  } else {
    it->second.disputed = true;
  }
}

void on_token(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<TokenQuery> query(static_cast<TokenQuery*>(data));
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  auto owner = query->owner.lock();
  auto view = query->view.lock();
  // An answer that crossed a commit may come from either document: it counts for neither.
  if (owner && owner->channel && view && view->alive() && view->document.generation() == query->generation && value &&
      jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    note_claim(*owner->channel, view, text ? text : "", query->generation);
    g_free(text);
  }
  if (value) g_object_unref(value);
  if (--*query->remaining > 0 || !owner || !owner->channel) return;
  ++owner->channel->rounds_finished;
  owner->channel->asking = false;
  drain(*owner);
}

void ask_for_tokens(WindowRecord& owner) {
  PageChannel& channel = *owner.channel;
  auto views = sharers(owner);
  auto self = owner.backend->find_record(&owner);
  channel.asking = true;
  ++channel.rounds_started;
  if (views.empty()) {  // nobody to ask: the round is over at once
    channel.asking = false;
    ++channel.rounds_finished;
    return;
  }
  auto remaining = std::make_shared<int>(static_cast<int>(views.size()));
  for (const auto& v : views) {
    webkit_web_view_evaluate_javascript(v->view, "window.__halvix_channel && window.__halvix_channel.document", -1,
                                        nullptr, nullptr, nullptr, on_token,
                                        new TokenQuery{self, v, v->document.generation(), remaining});
  }
}

// In arrival order: a message whose sender is still to be told holds back the ones behind it.
void drain(WindowRecord& owner) {
  // A delivered message may close windows, this one included: the record and its channel stay until the loop ends.
  auto keep = owner.backend->find_record(&owner);
  auto held = owner.channel;
  PageChannel& channel = *held;
  while (keep && !channel.queue.empty() && owner.alive()) {
    PageChannel::Message& m = channel.queue.front();
    if (m.waiting) {
      if (auto found = claimant(channel, *m.token, m.sharers)) {
        m.sender = std::move(found);
      } else if (m.round == 0 || m.round > channel.rounds_finished) {
        if (channel.asking) return;  // the round under way may predate it; ask again after it
        m.round = channel.rounds_started + 1;
        ask_for_tokens(owner);
        if (channel.asking) return;
        continue;
      }
      m.waiting = false;  // asked, and none of the views it could have come from claimed it
    }
    PageChannel::Message ready = std::move(m);
    channel.queue.pop_front();
    deliver(owner, ready);
  }
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& owner = *static_cast<WindowRecord*>(data);
  if (!owner.alive()) return;
  auto message = read_message(gtk_compat::message_value(result));
  if (!message) return;
  PageChannel& channel = *owner.channel;
  auto views = sharers(owner);
  if (views.size() == 1 && views.front().get() == &owner) {
    message->sender = document_of(views.front());  // no other window shares the handler: the sender is certain
  } else if (message->token) {
    for (const auto& v : views) message->sharers.push_back(document_of(v));
    message->sender = claimant(channel, *message->token, message->sharers);
    message->waiting = !message->sender;
  }
  if (!message->waiting) message->sharers.clear();
  channel.queue.push_back(std::move(*message));
  drain(owner);
}

}  // namespace

void open_page_channel(WindowRecord& owner) {
  owner.channel = std::make_shared<PageChannel>();
  g_signal_connect(owner.content, "script-message-received::halvix", G_CALLBACK(on_script_message), &owner);
}

std::string_view page_channel_script() { return HALVIX_EMBEDDED_TEXT(halvix_gtk_page_channel_js); }

}  // namespace halvix::platform::gtk
