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
      try {
        post(stringify(message));
      } catch (e) {
        delete pending[call.ok];
        delete pending[call.err];
        reject(toText(e));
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
