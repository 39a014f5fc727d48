// Page side of the test server's /__report: e2eReport(event, data) posts the page's address, user agent and data.
(function () {
  // Pages of the test hosts report to their own host; a local page of the app's scheme to the web app's host, as a
  // no-cors text POST (another origin, so it needs no CORS answer).
  var local = location.protocol !== "https:";
  var target = local ? "https://app.halvix.cloud/__report" : "/__report";
  // Boxes of the elements that carry an id, in CSS pixels from the viewport's top left, for clicking with xdotool.
  function boxes() {
    var out = {};
    document.querySelectorAll("[id]").forEach(function (el) {
      var r = el.getBoundingClientRect();
      out[el.id] = [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
    });
    return out;
  }
  // A call's outcome as data: {ok: value} or {err: text}, so a refusal can be reported like an answer.
  window.e2eSettle = function (promise) {
    return promise.then(function (v) { return { ok: v === undefined ? null : v }; },
                        function (e) { return { err: String(e) }; });
  };
  window.e2eReport = function (event, data) {
    var body = { event: event, href: location.href, ua: navigator.userAgent, title: document.title,
                 hasOpener: !!window.opener, isTop: window.top === window };
    for (var k in data || {}) body[k] = data[k];
    return fetch(target, { method: "POST", mode: local ? "no-cors" : "cors", body: JSON.stringify(body), keepalive: true })
      .catch(function () {});
  };
  // The first contentful paint as wall-clock milliseconds, for the start-up comparison.
  if (window.PerformanceObserver && performance.timeOrigin) {
    try {
      new PerformanceObserver(function (list, observer) {
        list.getEntries().forEach(function (entry) {
          if (entry.name !== "first-contentful-paint") return;
          observer.disconnect();
          window.e2eReport("paint", { at: performance.timeOrigin + entry.startTime });
        });
      }).observe({ type: "paint", buffered: true });
    } catch (e) {}
  }
  window.addEventListener("load", function () {
    window.e2eReport("load", { boxes: boxes(), dpr: window.devicePixelRatio, inner: [innerWidth, innerHeight] });
  });
})();
