// The background worker without a window: the channel, the loop's render
// coalescing, failures inside a command, and how the thread ends.

#include "app/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace cortexa::gui {
namespace {

using namespace std::chrono_literals;

// A short name for each command, as the stand-in handler logs it.
std::string describe(const WorkerCmd& command) {
  // One overload for each command kind: std::visit does not compile if a kind has none, so a new
  // command must be added here too. A render is logged by its request id, which is how the tests
  // tell which of several renders ran.
  struct {
    std::string operator()(const InspectMri& c) const { return "inspect:" + c.path; }
    std::string operator()(const RenderSlice& c) const { return "render:" + std::to_string(c.request_id); }
    std::string operator()(const GeneratePdf& c) const { return "pdf:" + c.patient_id; }
    std::string operator()(const Generate3dBrain& c) const { return "brain:" + c.path; }
    std::string operator()(const LoadVolume& c) const { return "load:" + c.path; }
    std::string operator()(const LongitudinalDiff& c) const { return "diff:" + c.baseline_path; }
  } visitor;
  return std::visit(visitor, command);
}

// The path and axis are the same for every render; only the id and the slice index, which follows
// it, differ.
WorkerCmd render(std::uint64_t id) { return RenderSlice{"study.nii.gz", "axial", static_cast<std::size_t>(id), id}; }

// An event for a command that the stand-in handler "ran".
WorkerEvent echo_event(const WorkerCmd& command) { return failure_event(command, "stand-in"); }

// Queues `commands`, drops the sender and runs the loop on this thread with a
// handler that only logs; returns the log.
std::vector<std::string> run_queued(std::vector<WorkerCmd> commands, std::vector<WorkerEvent>* events_out = nullptr) {
  auto [cmd_tx, cmd_rx] = make_channel<WorkerCmd>();
  auto [event_tx, event_rx] = make_channel<WorkerEvent>();
  // Everything is queued before the loop starts, so the loop finds all the commands waiting and
  // the coalescing does not depend on timing.
  for (auto& c : commands) EXPECT_TRUE(cmd_tx.send(std::move(c)));
  // Drops the only sender. The loop runs on this thread and ends when the queue is empty and no
  // sender is left, so without this line the call would never return.
  cmd_tx = Sender<WorkerCmd>();
  std::vector<std::string> log;
  run_worker_loop(
      cmd_rx, event_tx,
      [&](WorkerCmd& c) {
        log.push_back(describe(c));
        return echo_event(c);
      },
      nullptr);
  // The loop has ended, so all its events are already queued and there is nothing to wait for.
  while (auto e = event_rx.try_recv()) {
    if (events_out) events_out->push_back(std::move(*e));
  }
  return log;
}

TEST(WorkerLoop, CoalescesQueuedSliceRendersNewestWins) {
  struct Case {
    const char* name;
    std::vector<std::string> queued;  // "r<N>" a render with id N, else a load of that path
    std::vector<std::string> handled;
  };
  // A waiting render is replaced by a newer one and runs after the other commands. In the third
  // row r1 and r2 are dropped, inspect, load and pdf keep their order, and r3 comes last.
  const Case cases[] = {
      {"ten renders", {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10"}, {"render:10"}},
      {"render, inspect, render", {"r1", "inspect", "r2"}, {"inspect:a", "render:2"}},
      {"others keep their order",
       {"inspect", "r1", "load", "r2", "r3", "pdf"},
       {"inspect:a", "load:a", "pdf:P", "render:3"}},
      {"one render", {"r7"}, {"render:7"}},
      {"no render", {"inspect", "load"}, {"inspect:a", "load:a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WorkerCmd> commands;
    for (const std::string& q : c.queued) {
      if (q[0] == 'r') {
        commands.push_back(render(std::stoull(q.substr(1))));
      } else if (q == "inspect") {
        commands.push_back(InspectMri{"a", "auto"});
      } else if (q == "pdf") {
        commands.push_back(GeneratePdf{"P", "out.pdf", nullptr, nullptr, nullptr});
      } else {
        commands.push_back(LoadVolume{"a"});
      }
    }
    std::vector<WorkerEvent> events;
    EXPECT_EQ(run_queued(std::move(commands), &events), c.handled);
    // A dropped render gives no event, so ten queued renders are answered by a single one.
    EXPECT_EQ(events.size(), c.handled.size());
  }
}

TEST(WorkerLoop, ThrowingHandlerGivesTheCommandsOwnErrorEventAndGoesOn) {
  // The render goes last: queued among others it would wait for them anyway.
  std::vector<WorkerCmd> commands;
  commands.push_back(InspectMri{"a", "auto"});
  commands.push_back(GeneratePdf{"P", "x.pdf", nullptr, nullptr, nullptr});
  commands.push_back(Generate3dBrain{"brain-study", std::nullopt});
  commands.push_back(LoadVolume{"vol"});
  commands.push_back(LongitudinalDiff{"b", "f"});
  commands.push_back(LoadVolume{"after"});
  commands.push_back(RenderSlice{"s.nii", "coronal", 12, 4});

  auto [cmd_tx, cmd_rx] = make_channel<WorkerCmd>();
  auto [event_tx, event_rx] = make_channel<WorkerEvent>();
  for (auto& c : commands) ASSERT_TRUE(cmd_tx.send(std::move(c)));
  cmd_tx = Sender<WorkerCmd>();
  int handled = 0;
  run_worker_loop(
      cmd_rx, event_tx,
      [&](WorkerCmd& c) -> WorkerEvent {
        ++handled;
        // The one command that succeeds comes after five failures, which shows that a throw does
        // not end the loop.
        if (std::holds_alternative<LoadVolume>(c) && std::get<LoadVolume>(c).path == "after") {
          return VolumeLoaded{"after", SharedStudy{}};
        }
        // An int carries no message, so the event is expected to say "unknown exception" instead.
        if (std::holds_alternative<LongitudinalDiff>(c)) throw 42;  // not a std::exception
        throw std::runtime_error("disk on fire");
      },
      nullptr);
  EXPECT_EQ(handled, 7);

  std::vector<WorkerEvent> events;
  while (auto e = event_rx.try_recv()) events.push_back(std::move(*e));
  ASSERT_EQ(events.size(), 7u);
  // Each event is the kind that answers its command, in command order.
  const std::size_t kinds[] = {0, 2, 3, 4, 5, 4, 1};
  // The numbers are positions in the WorkerEvent variant, so reordering its alternatives changes
  // them. A load is answered by 4 whether it failed or not, and the render by 1.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(events[i].index(), kinds[i]) << i;
  EXPECT_EQ(std::get<MriInspected>(events[0]).outcome.error(), "disk on fire");
  EXPECT_EQ(std::get<PdfGenerated>(events[1]).outcome.error(), "disk on fire");
  EXPECT_EQ(std::get<Brain3dGenerated>(events[2]).path, "brain-study");
  EXPECT_EQ(std::get<VolumeLoaded>(events[3]).path, "vol");
  EXPECT_EQ(std::get<LongitudinalDiffDone>(events[4]).outcome.error(), "unknown exception");
  EXPECT_TRUE(std::get<VolumeLoaded>(events[5]).outcome.has_value());  // the loop went on
  const auto& slice = std::get<SliceRendered>(events[6]);
  // A failure still carries the path, axis, index and id of its command, so the receiver can tell
  // which request it answers.
  EXPECT_EQ(slice.path, "s.nii");
  EXPECT_EQ(slice.axis, "coronal");
  EXPECT_EQ(slice.slice_index, 12u);
  EXPECT_EQ(slice.request_id, 4u);
  EXPECT_FALSE(slice.outcome.has_value());
}

TEST(WorkerLoop, WakesAfterEachQueuedEventButNotWhenTheInterfaceIsGone) {
  auto [cmd_tx, cmd_rx] = make_channel<WorkerCmd>();
  auto event_channel = make_channel<WorkerEvent>();
  // Named references instead of structured bindings, because the wake callback below captures
  // event_rx and not every compiler lets a lambda capture a structured binding.
  auto& event_tx = event_channel.first;
  auto& event_rx = event_channel.second;
  ASSERT_TRUE(cmd_tx.send(LoadVolume{"a"}));
  ASSERT_TRUE(cmd_tx.send(LoadVolume{"b"}));
  cmd_tx = Sender<WorkerCmd>();
  std::vector<std::string> woken_with;
  run_worker_loop(
      cmd_rx, event_tx, [](WorkerCmd& c) { return echo_event(c); },
      [&] {
        // The event is already queued when the interface is woken.
        auto e = event_rx.try_recv();
        // Each wake takes one event from the queue. A wake that came before its event was queued
        // would log "nothing".
        woken_with.push_back(e ? std::get<VolumeLoaded>(*e).path : "nothing");
      });
  EXPECT_EQ(woken_with, (std::vector<std::string>{"a", "b"}));

  // The interface is gone: the loop still runs every command, nothing wakes.
  auto [cmd_tx2, cmd_rx2] = make_channel<WorkerCmd>();
  auto [event_tx2, event_rx2] = make_channel<WorkerEvent>();
  // Replacing the receiver makes every later send of an event fail. The loop must skip the wake
  // then, but go on with the commands.
  event_rx2 = Receiver<WorkerEvent>();
  ASSERT_TRUE(cmd_tx2.send(LoadVolume{"a"}));
  ASSERT_TRUE(cmd_tx2.send(render(1)));
  cmd_tx2 = Sender<WorkerCmd>();
  int handled = 0;
  int wakes = 0;
  run_worker_loop(
      cmd_rx2, event_tx2,
      [&](WorkerCmd& c) {
        ++handled;
        return echo_event(c);
      },
      [&] { ++wakes; });
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(wakes, 0);
}

TEST(WorkerThreadTest, EndsWhenEverySenderIsGone) {
  auto [cmd_tx, cmd_rx] = make_channel<WorkerCmd>();
  auto [event_tx, event_rx] = make_channel<WorkerEvent>();
  // Raised on the worker thread and read on this one, hence atomic.
  std::atomic<int> wakes{0};
  auto worker = spawn_worker_thread(
      std::move(cmd_rx), std::move(event_tx), [](WorkerCmd& c) { return echo_event(c); }, [&] { ++wakes; });
  ASSERT_TRUE(worker.has_value());
  Sender<WorkerCmd> copy = cmd_tx;  // a second sender keeps the worker alive
  ASSERT_TRUE(cmd_tx.send(LoadVolume{"a"}));
  cmd_tx = Sender<WorkerCmd>();
  // Blocks until the worker has answered, so the command is known to have run before the senders
  // are dropped.
  auto event = event_rx.recv();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(std::get<VolumeLoaded>(*event).path, "a");
  // The copy still counts as a sender, so the worker goes on waiting and the join has to time out.
  EXPECT_FALSE(worker->join_within(50ms));  // still waiting for commands
  copy = Sender<WorkerCmd>();
  EXPECT_TRUE(worker->join_within(10s));
  EXPECT_FALSE(worker->running());
  // Read only after the join. The wake follows the sending of the event, so right after recv the
  // count could still be 0.
  EXPECT_EQ(wakes.load(), 1);
  // The worker dropped its event sender on the way out.
  EXPECT_FALSE(event_rx.recv().has_value());
}

TEST(WorkerThreadTest, InterfaceGoneDuringALongCommandDiscardsItsEvent) {
  auto [cmd_tx, cmd_rx] = make_channel<WorkerCmd>();
  auto event_channel = make_channel<WorkerEvent>();
  // Two signals fix the order of the threads: started tells the test that the command is running,
  // and release lets it finish. A promise can be set only once, so this handler can serve just one
  // command.
  std::promise<void> started;
  std::promise<void> release;
  auto release_future = release.get_future();
  std::atomic<bool> finished{false};
  std::atomic<int> wakes{0};
  auto worker = spawn_worker_thread(
      std::move(cmd_rx), std::move(event_channel.first),
      [&](WorkerCmd& c) {
        started.set_value();
        release_future.wait();  // a reconstruction in progress
        finished = true;
        return echo_event(c);
      },
      [&] { ++wakes; });
  ASSERT_TRUE(worker.has_value());
  ASSERT_TRUE(cmd_tx.send(Generate3dBrain{"study", std::nullopt}));
  started.get_future().wait();
  // The state is dropped: both of its channel ends go.
  cmd_tx = Sender<WorkerCmd>();
  // Both ends must go before release is set. Otherwise the worker could finish first, deliver its
  // event and wake an interface that is meant to be gone.
  event_channel.second = Receiver<WorkerEvent>();
  release.set_value();
  EXPECT_TRUE(worker->join_within(10s));
  // The command was not cut short: it ran to its end, and only its event was discarded.
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(wakes.load(), 0);
}

TEST(Channel, CountsSendersAndRefusesSendsAfterTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_FALSE(rx.disconnected());
  Sender<int> copy = tx;
  // The move takes over the copy's place in the count, so two senders remain, tx and moved.
  Sender<int> moved = std::move(copy);
  EXPECT_FALSE(copy.send(1));  // a moved-from sender is inert
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(moved.send(2));
  // Dropping a sender does not discard what it sent; both values are still received below, in the
  // order they were sent.
  tx = Sender<int>();
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_FALSE(rx.disconnected());  // `moved` still counts
  moved = Sender<int>();
  // True only now that the last sender is gone; an empty queue alone does not count as
  // disconnected.
  EXPECT_TRUE(rx.disconnected());
  EXPECT_FALSE(rx.recv().has_value());  // no sender left: does not wait

  auto [tx2, rx2] = make_channel<int>();
  rx2 = Receiver<int>();
  EXPECT_FALSE(tx2.send(3));
}

TEST(Channel, BlockingReceiveWakesForAValueAndForTheLastSender) {
  auto [tx, rx] = make_channel<std::string>();
  // The receiver starts on its own thread with nothing queued yet, so recv may really have to
  // wait. The capture binds a plain reference to rx, so the channel end stays in this function and
  // must outlive the task.
  auto receiver = std::async(std::launch::async, [&rx = rx] {
    std::vector<std::string> got;
    while (auto v = rx.recv()) got.push_back(*v);
    return got;
  });
  // The thread gets its own copy of the sender, which goes away with the thread. After the join,
  // tx here is the only sender left.
  std::thread producer([tx = tx]() mutable {
    for (int i = 0; i < 100; ++i) tx.send(std::to_string(i));
  });
  producer.join();
  // Without this the receiver's loop would never see the end of the channel, and get() below would
  // hang.
  tx = Sender<std::string>();
  const auto got = receiver.get();
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front(), "0");
  EXPECT_EQ(got.back(), "99");
}

// The core behind each command, on inputs that fail quickly: every event
// carries the command's echoed fields and the failure as a value.
TEST(HandleWorkerCmd, RunsTheCoreAndReportsItsFailuresAsValues) {
  test::TempDir dir;
  const std::string missing = (dir / "missing.nii.gz").string();

  WorkerCmd load = LoadVolume{missing};
  auto loaded = handle_worker_cmd(load, nullptr);
  ASSERT_TRUE(std::holds_alternative<VolumeLoaded>(loaded));
  EXPECT_EQ(std::get<VolumeLoaded>(loaded).path, missing);
  // A failed load is reported as an error in the outcome itself.
  EXPECT_FALSE(std::get<VolumeLoaded>(loaded).outcome.has_value());

  WorkerCmd slice = RenderSlice{missing, "sagittal", 3, 9};
  auto rendered = handle_worker_cmd(slice, nullptr);
  const auto& s = std::get<SliceRendered>(rendered);
  EXPECT_EQ(s.request_id, 9u);
  EXPECT_EQ(s.slice_index, 3u);
  EXPECT_EQ(s.axis, "sagittal");
  // Here the failure sits one level deeper: the outcome holds a response, and its success flag is
  // false. A caller has to check both. The inspection below works the same way.
  ASSERT_TRUE(s.outcome.has_value());
  EXPECT_FALSE(s.outcome->success);

  WorkerCmd inspect = InspectMri{missing, "auto"};
  auto inspected = handle_worker_cmd(inspect, nullptr);
  ASSERT_TRUE(std::get<MriInspected>(inspected).outcome.has_value());
  EXPECT_FALSE(std::get<MriInspected>(inspected).outcome->success);

  // With all three pointers null there is nothing to report on, and the outcome is an error.
  WorkerCmd pdf = GeneratePdf{"P", dir / "r.pdf", nullptr, nullptr, nullptr};
  EXPECT_FALSE(std::get<PdfGenerated>(handle_worker_cmd(pdf, nullptr)).outcome.has_value());

  WorkerCmd diff = LongitudinalDiff{"base", "follow"};
  // With no comparison task given, the command still produces its own kind of event, with an error
  // inside.
  EXPECT_FALSE(std::get<LongitudinalDiffDone>(handle_worker_cmd(diff, nullptr)).outcome.has_value());
  std::vector<std::string> asked;
  // Records its arguments to show that the baseline path is passed first and the follow-up path
  // second.
  LongitudinalDiffTask stand_in = [&](const std::string& b, const std::string& f) -> PendingDiffOutcome {
    asked = {b, f};
    return make_error("stand-in comparison");
  };
  // The same command object is used again, so the first call must have left its two paths intact.
  // The task's error reaches the event unchanged.
  auto done = handle_worker_cmd(diff, stand_in);
  EXPECT_EQ(asked, (std::vector<std::string>{"base", "follow"}));
  EXPECT_EQ(std::get<LongitudinalDiffDone>(done).outcome.error(), "stand-in comparison");
}

}  // namespace
}  // namespace cortexa::gui
