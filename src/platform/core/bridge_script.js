// The page bridge, added at document start of every top-level page: window.__HALVIX__ with
// invoke, listen and unlisten. The host answers by evaluating window.__halvix_bridge.settle(...)
// and hands events over with window.__halvix_bridge.deliver(...).
(function () {
  "use strict";
  var w = window;
  if (Object.prototype.hasOwnProperty.call(w, "__HALVIX__")) return;
  var handlers = w.webkit && w.webkit.messageHandlers;
  var channel = handlers && handlers.halvix;
  if (!channel) return;
  // Everything the bridge calls later is taken now, before any page script can replace it, and the
  // per-launch key lives only in this closure: no function handed out holds it in its source.
  var key = "@HALVIX_INVOKE_KEY@";
  // A window system that tells the senders apart puts its own channel in place before this script.
  var own = w.__halvix_channel;
  var post = own ? own.post : channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var create = Object.create;
  var freeze = Object.freeze;
  var define = Object.defineProperty;
  var PromiseType = Promise;
  var random = w.crypto.getRandomValues.bind(w.crypto);
  var Words = Uint32Array;
  var toText = String;
  var codeAt = Function.prototype.call.bind(String.prototype.charCodeAt);
  // The host does not read a message longer than this (in UTF-8): such a call goes as a stand-in
  // without its arguments, so that the host answers it as it would any other call of the command.
  var maxBytes = +"@HALVIX_MESSAGE_MAX_BYTES@";

  var pending = create(null);    // callback or error id -> its call
  var listeners = create(null);  // listener id -> handler

  // Random ids: a reply meant for a page that has since been replaced finds nothing here.
  function newId() {
    for (;;) {
      var words = new Words(2);
      random(words);
      var id = words[0] * 0x200000 + (words[1] & 0x1fffff);
      if (id !== 0 && !(id in pending)) return id;
    }
  }

  // Whether the text, as the host reads it (UTF-8; a lone surrogate as U+FFFD), is over the limit.
  function tooLong(text) {
    var n = text.length;
    if (n * 3 <= maxBytes) return false;
    var bytes = 0;
    for (var i = 0; i < n && bytes <= maxBytes; i++) {
      var c = codeAt(text, i);
      if (c < 0x80) {
        bytes += 1;
      } else if (c < 0x800) {
        bytes += 2;
      } else if (c >= 0xd800 && c < 0xdc00 && i + 1 < n && (codeAt(text, i + 1) & 0xfc00) === 0xdc00) {
        bytes += 4;
        i++;
      } else {
        bytes += 3;
      }
    }
    return bytes > maxBytes;
  }

  function send(cmd, payload, onResult) {
    return new PromiseType(function (resolve, reject) {
      var call = create(null);
      call.resolve = resolve;
      call.reject = reject;
      call.onResult = onResult;
      call.ok = newId();
      pending[call.ok] = call;
      call.err = newId();
      pending[call.err] = call;
      var message = create(null);
      message.key = key;
      message.cmd = toText(cmd);
      message.callback = call.ok;
      message.error = call.err;
      message.payload = payload === undefined ? {} : payload;
      var refusal;
      try {
        var text = stringify(message);
        if (tooLong(text)) {
          delete message.payload;
          message.argsTooLong = true;
          text = stringify(message);
        }
        // Only a command text over the limit makes the stand-in too long as well.
        if (tooLong(text)) refusal = "Command " + message.cmd + " refused: its message is longer than " + maxBytes + " bytes";
        else post(text);
      } catch (e) {
        refusal = toText(e);
      }
      if (refusal !== undefined) {
        delete pending[call.ok];
        delete pending[call.err];
        reject(refusal);
      }
    });
  }

  function settle(id, value) {
    var call = pending[id];
    if (!call) return;
    delete pending[call.ok];
    delete pending[call.err];
    if (id === call.ok) {
      if (call.onResult) call.onResult(value);
      call.resolve(value);
    } else {
      call.reject(value);
    }
  }

  function deliver(event, id, payload) {
    var handler = listeners[id];
    if (handler) handler({ event: event, id: id, payload: payload });
  }

  function invoke(cmd, args) {
    return send(cmd, args);
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return PromiseType.reject("the event handler must be a function");
    // The handler is in place before the reply's script ends, so no event sent after it is missed.
    return send("plugin:event|listen", { event: toText(event) }, function (id) {
      listeners[id] = handler;
    });
  }

  function unlisten(event, id) {
    delete listeners[id];
    return send("plugin:event|unlisten", { event: toText(event), eventId: id });
  }

  var fixed = { value: null, enumerable: false, configurable: false, writable: false };
  fixed.value = freeze({ invoke: invoke, listen: listen, unlisten: unlisten });
  define(w, "__HALVIX__", fixed);
  fixed.value = freeze({ settle: settle, deliver: deliver });
  define(w, "__halvix_bridge", fixed);
})();
