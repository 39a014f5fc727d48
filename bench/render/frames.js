// Counts requestAnimationFrame callbacks while a step runs each frame, and reports the rates to the bench server.
// Each phase runs for `seconds` after a short warm-up that is not counted (layers and tiles are made then).
window.benchFrames = function (page, seconds, phases) {
  var WARM_UP_MS = 500;
  var LONG_MS = 50;
  var results = {};
  function run(i) {
    if (i === phases.length) {
      e2eReport("frames", { page: page, seconds: seconds, phases: results, inner: [innerWidth, innerHeight] });
      return;
    }
    var phase = phases[i];
    var start = null, measuring = false, frames = 0, long = 0, last = 0, worst = 0;
    function frame(now) {
      if (start === null) start = now;
      phase.step(now);
      if (!measuring && now - start >= WARM_UP_MS) {
        measuring = true;
        start = now;
        last = now;
      } else if (measuring) {
        frames++;
        var gap = now - last;
        if (gap > LONG_MS) long++;
        if (gap > worst) worst = gap;
        last = now;
        if (now - start >= seconds * 1000) {
          results[phase.name] = { fps: frames * 1000 / (now - start), frames: frames, long: long,
                                  worst_ms: Math.round(worst) };
          if (phase.done) phase.done();
          setTimeout(function () { run(i + 1); }, 100);
          return;
        }
      }
      requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
  }
  // After load and a first quiet moment, so that start-up work does not count against the first phase.
  window.addEventListener("load", function () { setTimeout(function () { run(0); }, 300); });
};
