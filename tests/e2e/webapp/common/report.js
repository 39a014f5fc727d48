// Page side of the test server's /__report: e2eReport(event, data) posts the page's address, user agent and data.
(function () {
  // Boxes of the elements that carry an id, in CSS pixels from the viewport's top left, for clicking with xdotool.
  function boxes() {
    var out = {};
    document.querySelectorAll("[id]").forEach(function (el) {
      var r = el.getBoundingClientRect();
      out[el.id] = [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
    });
    return out;
  }
  window.e2eReport = function (event, data) {
    var body = { event: event, href: location.href, ua: navigator.userAgent, title: document.title,
                 hasOpener: !!window.opener, isTop: window.top === window };
    for (var k in data || {}) body[k] = data[k];
    return fetch("/__report", { method: "POST", body: JSON.stringify(body), keepalive: true }).catch(function () {});
  };
  window.addEventListener("load", function () {
    window.e2eReport("load", { boxes: boxes(), dpr: window.devicePixelRatio, inner: [innerWidth, innerHeight] });
  });
})();
