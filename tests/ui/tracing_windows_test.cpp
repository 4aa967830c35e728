// The tracing windows in the main window, with Qt's offscreen platform: a trace started from the
// ray-set window fills the screens and the beam envelopes through the run queue while the event
// loop goes on, with the engine's own numbers; the envelope window draws by the engine's rules.
// With PELMORA_SCREENSHOTS=folder the windows are also saved as pictures.

#include "analysis/envelope.h"
#include "analysis/rayplot.h"
#include "commands/params.h"
#include "files/system_file.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "support/qt_app.h"
#include "support/started_window.h"
#include "support/support.h"
#include "tracing/optics.h"
#include "tracing/raysets.h"
#include "tracing/run.h"
#include "ui/editing/system_window.h"
#include "ui/shell/application.h"
#include "ui/shell/main_window.h"
#include "ui/tracing/envelope_window.h"
#include "ui/tracing/rayset_window.h"
#include "ui/tracing/screens_window.h"
#include "util/folders.h"

#include <QApplication>
#include <QEventLoop>
#include <QMdiArea>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

// Every test here calls this first, so that a QApplication exists before any widget is built.
QApplication& App() {
  return test::TestApplication(false);
}

using test::Wait;

// Every drawing call, as text, to compare two drawings.
class RecordingCanvas : public EnvelopeCanvas {
public:
  // Each call is stored as one line of text whose first letter names the call, so two drawings
  // compare as two string vectors: any change in order, coordinates, colour or width makes them
  // differ.
  void Line(int x1, int y1, int x2, int y2, std::uint32_t c, int w) override {
    calls.push_back("L " + std::to_string(x1) + " " + std::to_string(y1) + " " +
                    std::to_string(x2) + " " + std::to_string(y2) + " " + std::to_string(c) + " " +
                    std::to_string(w));
  }
  void Rect(int x, int y, int w, int h, std::uint32_t c) override {
    calls.push_back("R " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) +
                    " " + std::to_string(h) + " " + std::to_string(c));
  }
  void Text(int x, int y, const std::string& t, std::uint32_t c, bool right) override {
    calls.push_back("T " + std::to_string(x) + " " + std::to_string(y) + " " + t + " " +
                    std::to_string(c) + (right ? " r" : ""));
  }
  // Besides the text, polylines are counted, which lets the test check one polyline per ray per
  // panel.
  void Polyline(const std::vector<std::pair<int, int>>& points, std::uint32_t c) override {
    std::string text = "P " + std::to_string(c);
    for (const auto& [x, y] : points)
      text += " " + std::to_string(x) + "," + std::to_string(y);
    calls.push_back(text);
    ++polylines;
  }
  // The clip records the panel's four edges and the axis, so a change in clipping shows up as a
  // differing call.
  void BeginClip(const EnvelopePanel& p, int axis) override {
    calls.push_back("C " + std::to_string(p.left) + " " + std::to_string(p.top) + " " +
                    std::to_string(p.right) + " " + std::to_string(p.bottom) + " " +
                    std::to_string(axis));
  }
  void EndClip() override { calls.push_back("E"); }
  std::vector<std::string> calls;
  int polylines = 0;
};

TEST(TracingWindows, ATraceFromTheRaySetWindowFillsTheScreensAndTheEnvelopes) {
  App();
  test::TempHome home;
  MainWindow window;
  window.resize(1500, 950);
  ASSERT_TRUE(test::StartOnExample(window));
  Session& session = window.session();
  const std::string example = test::ExampleTriplet(session);
  window.systemWindow()->presenter().Refresh(false);

  // Stepped rays on the elliptical source's volume: the same rays in both runs.
  RaySetWindow& rays = window.ShowRaySetWindow();
  // The fields are edited in the window's own structure and shown back through Show, so Start
  // reads them as the user would have typed them; the first tab of the multiple page gives the
  // stepped mode checked after the run.
  RaySetFields f = rays.presenter().Fields();
  f.page = kPageMultiple;
  f.multiTab = 0;
  f.sourceKind = 1;
  f.volume = 1;
  f.n = "40";
  f.maxRaysPerGraph = "0";
  rays.Show(f);
  // The timer only ticks while the event loop runs, so at least two ticks during the trace show
  // that the run did not block the loop.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(5);
  rays.Start();
  ASSERT_TRUE(window.runs().busy());
  ASSERT_NE(window.screensWindow(), nullptr);
  ASSERT_NE(window.envelopeWindow(), nullptr);
  // Polls for at most 3000 waits of 10 ms, about 30 s, and stops as soon as the queue is idle.
  for (int k = 0; k < 3000 && window.runs().busy(); ++k)
    Wait(10);
  ASSERT_FALSE(window.runs().busy());
  EXPECT_GE(ticks, 2); // the event loop went on while the rays were traced
  EXPECT_EQ(session.raySettings().mode, kModeStepped);
  EXPECT_EQ(session.raySettings().n, 40);

  // The engine alone, with the same settings.
  TNucMass table;
  // A second system loaded from the same example and traced with the session's settings, but with
  // its own collector, plot data and tracer, gives the numbers the windows must match exactly.
  TSystem reference(&table);
  ASSERT_TRUE(LoadSystem(reference, example));
  ScreenCollector screens(reference);
  RayPlotData plot;
  plot.SetMinZStep(session.raySettings().minZStep);
  TpmOptics tracer(reference, &session.dictionary());
  tracer.SetPlot(&plot);
  TRaySet set(reference);
  RunContext run{&reference, &tracer, &set, &screens, nullptr, nullptr, &plot};
  ASSERT_EQ(RunTrace(session.raySettings(), run), kRunDone);

  const auto& hits = session.screens().pages().at(0).hits;
  const auto& expected = screens.pages().at(0).hits;
  ASSERT_EQ(hits.size(), expected.size());
  // With N = 40 the screen holds 41 hits, and the screens window's label below counts the same 41.
  ASSERT_EQ(hits.size(), 41u);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].x, expected[i].x);
    EXPECT_EQ(hits[i].y, expected[i].y);
    EXPECT_EQ(hits[i].index, expected[i].index);
  }
  // Only the ray count, each ray's point count and its last point are compared.
  ASSERT_EQ(window.plotData().rays().size(), plot.rays().size());
  for (std::size_t r = 0; r < plot.rays().size(); ++r) {
    ASSERT_EQ(window.plotData().rays()[r].size(), plot.rays()[r].size()) << r;
    EXPECT_EQ(window.plotData().rays()[r].back().x, plot.rays()[r].back().x);
    EXPECT_EQ(window.plotData().rays()[r].back().z, plot.rays()[r].back().z);
  }
  // The screens window shows the run.
  ScreensWindow& screensWindow = *window.screensWindow();
  EXPECT_FALSE(screensWindow.shot().empty);
  EXPECT_EQ(screensWindow.shot().countLabel, "41 rays of 41 (the last trace run)");

  // The envelope window draws by the engine's rules: the same calls as the SVG picture's.
  EnvelopeWindow& envelope = *window.envelopeWindow();
  // The window and DrawEnvelope paint at the same 800 x 500 size with the system's plot style;
  // identical call lists mean the window adds no drawing rules of its own.
  RecordingCanvas windowCalls, engineCalls;
  (void)envelope.PaintOn(windowCalls, 800, 500);
  RayPlotConfig config = session.system().plotStyle;
  (void)DrawEnvelope(engineCalls, session.system(), window.plotData(), config, 800, 500);
  EXPECT_EQ(windowCalls.calls, engineCalls.calls);
  // Two panels times 41 rays gives 82 polylines.
  EXPECT_EQ(windowCalls.polylines, 2 * 41); // every ray in both panels
  const std::string svg = EnvelopeSvg(session.system(), window.plotData(), config, 800, 500);
  std::size_t polylines = 0;
  // Each search starts one character past the previous match, so every "<polyline" tag is counted
  // once.
  for (std::size_t at = svg.find("<polyline"); at != std::string::npos;
       at = svg.find("<polyline", at + 1))
    ++polylines;
  EXPECT_EQ(polylines, std::size_t(windowCalls.polylines));

  // Clear waits for the run: disabled while one goes on.
  session.raySettings().n = 2000000;
  session.raySettings().mode = kModeRandom;
  rays.Show(rays.presenter().Fields());
  rays.Start();
  ASSERT_TRUE(window.runs().busy());
  // Returns the first push button labelled "Clear" in the widget, or nullptr when there is none.
  const auto clear = [](QWidget& w) {
    for (QPushButton* b : w.findChildren<QPushButton*>())
      if (b->text() == "Clear") return b;
    return static_cast<QPushButton*>(nullptr);
  };
  ASSERT_NE(clear(envelope), nullptr);
  EXPECT_FALSE(clear(envelope)->isEnabled());
  EXPECT_FALSE(clear(screensWindow)->isEnabled());
  Wait(300);
  // The stop action ends the long run; the loop then waits at most 1000 times 10 ms for the queue
  // to go idle.
  window.Action("acStop")->trigger();
  for (int k = 0; k < 1000 && window.runs().busy(); ++k)
    Wait(10);
  ASSERT_FALSE(window.runs().busy());
  EXPECT_TRUE(clear(envelope)->isEnabled());
  EXPECT_TRUE(clear(screensWindow)->isEnabled());

  // Pictures are saved only when the environment variable names a folder; the test checks nothing
  // in them.
  if (const char* folder = std::getenv("PELMORA_SCREENSHOTS")) {
    window.area().tileSubWindows();
    Wait(100);
    window.grab().save(QString(folder) + "/tracing-windows.png");
    envelope.parentWidget()->resize(900, 560);
    envelope.grab().save(QString(folder) + "/envelope.png");
    screensWindow.parentWidget()->resize(950, 600);
    screensWindow.Refresh();
    screensWindow.grab().save(QString(folder) + "/screens.png");
    rays.grab().save(QString(folder) + "/rayset.png");
  }
}

TEST(TracingWindows, ThePickerZoomsAndCancelOrClosingLeavesThePlot) {
  App();
  test::TempHome home;
  TNucMass table;
  TSystem system(&table);
  ASSERT_TRUE(LoadSystem(system, ProgramFolder() + "Examples/MicroprobeTriplet.pvsx"));
  RayPlotData data;
  // The window starts with empty plot data, so picking works on the z axis from the system's plot
  // style alone.
  EnvelopeWindow window(system, data, QCursor(Qt::CrossCursor));
  window.resize(800, 500);
  RecordingCanvas canvas;
  (void)window.PaintOn(canvas, 800, 500);
  window.StartPicking();
  EXPECT_TRUE(window.picker().picking());
  // A click, a Cancel and another click: the click after Cancel starts nothing, so zAuto keeps its
  // automatic value.
  window.PickAt(6.4);
  window.picker().Cancel(); // the picker's Cancel
  window.PickAt(6.8);
  EXPECT_NE(system.plotStyle.zAuto, 0); // nothing zoomed
  window.StartPicking();
  // The clicks come in falling order, 6.8 then 6.4, and the range is still stored low to high,
  // with zAuto switched off.
  window.PickAt(6.8);
  window.PickAt(6.4);
  EXPECT_EQ(system.plotStyle.zAuto, 0);
  EXPECT_EQ(system.plotStyle.zMin, 6.4);
  EXPECT_EQ(system.plotStyle.zMax, 6.8);
  window.StartPicking();
  // One click and then close: the picking ends unfinished and the earlier zoom stays.
  window.PickAt(1.0);
  window.close(); // closing ends the picking
  EXPECT_FALSE(window.picker().picking());
  EXPECT_EQ(system.plotStyle.zMin, 6.4);
}

} // namespace
} // namespace pelmora
