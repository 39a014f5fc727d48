// The opener's click script: a link meant for a new window (target "_blank", or Ctrl or Shift held)
// to an http, https, mailto or tel address goes to the system browser through the bridge.
(function () {
  "use strict";
  var bridge = window.__HALVIX__;
  if (!bridge) return;
  var invoke = bridge.invoke;
  var schemes = ["http:", "https:", "mailto:", "tel:"];
  // Bubbling phase on the window: every other listener has had its chance to cancel the click.
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
    if (!a) return;
    if (a.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    var u;
    try { u = new URL(a.href, location.href); } catch (_) { return; }
    if (schemes.indexOf(u.protocol) < 0) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: u.href }).catch(function () {});
  });
})();
