// The page's channel to the host, added at document start before every other script. Windows opened
// for a page share their opener's message handler, which names no sender; so each document draws a
// random token, sends it with every message, and the host asks each view for its token to credit a
// message to the window that sent it. Other origins cannot read the token of this document.
(function () {
  "use strict";
  var w = window;
  if (Object.prototype.hasOwnProperty.call(w, "__halvix_channel")) return;
  var handlers = w.webkit && w.webkit.messageHandlers;
  var handler = handlers && handlers.halvix;
  if (!handler) return;
  var send = handler.postMessage.bind(handler);
  var words = new Uint32Array(4);
  w.crypto.getRandomValues(words);
  var token = "";
  for (var i = 0; i < words.length; i++) token += ("0000000" + words[i].toString(16)).slice(-8);
  var toText = String;
  function post(text) {
    send({ document: token, body: toText(text) });
  }
  Object.defineProperty(w, "__halvix_channel", {
    value: Object.freeze({ document: token, post: post }),
    enumerable: false, configurable: false, writable: false
  });
})();
