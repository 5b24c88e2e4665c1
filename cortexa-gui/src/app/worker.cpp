/*
 * Runs the desktop's heavy commands on one background thread and turns each outcome, thrown
 * exceptions included, into an event. A spawn function moves both channel ends, the handler and
 * the wake callback into the thread, whose loop receives commands until the senders are gone.
 * Slice renders are held back while the queue has more, then every command that runs goes through
 * the same step: handler, event, wake. A shared future tells the owning object that the loop has
 * ended, which makes a join with a timeout possible.
 */
#include "app/worker.hpp"

#include <exception>
#include <system_error>
#include <type_traits>
#include <utility>

#include "cortexa/documents/pdf_report.hpp"

namespace cortexa::gui {

namespace {

// Merges several lambdas into one callable, so std::visit picks the branch by the command's type.
// Leaving out a variant alternative is a compile error, so a new command needs a branch in both
// visits below.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

WorkerEvent handle_worker_cmd(WorkerCmd& command, const LongitudinalDiffTask& longitudinal) {
  return std::visit(
      Overloaded{
          [](InspectMri& c) -> WorkerEvent {
            return MriInspected{inspect_mri_native(c.path, c.detection_mode)};
          },
          [](RenderSlice& c) -> WorkerEvent {
            return SliceRendered{render_slice_native(c.path, static_cast<std::int64_t>(c.slice_index), c.axis),
                                 c.path, c.axis, c.request_id, c.slice_index};
          },
          [](GeneratePdf& c) -> WorkerEvent {
            // Both pointers are dereferenced below, so a command lacking either one ends here with
            // an error event.
            if (!c.result || !c.input) return PdfGenerated{make_error("нет результата для отчёта")};
            std::optional<VolumetryResult> volumetry;
            if (c.volumetry) volumetry = *c.volumetry;
            return PdfGenerated{generate_clinical_pdf_native(*c.result, *c.input, volumetry, c.patient_id,
                                                             c.output_path)};
          },
          [](Generate3dBrain& c) -> WorkerEvent {
            return Brain3dGenerated{generate_3d_brain_mesh_native(c.path, c.mask_path), c.path};
          },
          [](LoadVolume& c) -> WorkerEvent {
            // Yields the volume and, when one is paired with it, a lesion mask. Both are moved
            // into shared const objects, so viewers can hold the same voxels without copying;
            // without a mask that pointer stays null.
            auto loaded = MriVolume::load_auto(std::filesystem::path(c.path));
            if (!loaded) return VolumeLoaded{c.path, make_error(loaded.error())};
            SharedStudy study;
            study.volume = std::make_shared<const MriVolume>(std::move(loaded->first));
            if (loaded->second) study.mask = std::make_shared<const MriVolume>(std::move(*loaded->second));
            return VolumeLoaded{c.path, std::move(study)};
          },
          [&](LongitudinalDiff& c) -> WorkerEvent {
            if (!longitudinal) return LongitudinalDiffDone{make_error("продольное сравнение недоступно")};
            return LongitudinalDiffDone{longitudinal(c.baseline_path, c.followup_path)};
          },
      },
      command);
}

// The echoed fields matter on the receiving side: a failed slice is matched by request_id and a
// failed 3D model by path, so an error that lost them would be taken for a stale one.
WorkerEvent failure_event(const WorkerCmd& command, const std::string& message) {
  return std::visit(
      Overloaded{
          [&](const InspectMri&) -> WorkerEvent { return MriInspected{make_error(message)}; },
          [&](const RenderSlice& c) -> WorkerEvent {
            return SliceRendered{make_error(message), c.path, c.axis, c.request_id, c.slice_index};
          },
          [&](const GeneratePdf&) -> WorkerEvent { return PdfGenerated{make_error(message)}; },
          [&](const Generate3dBrain& c) -> WorkerEvent { return Brain3dGenerated{make_error(message), c.path}; },
          [&](const LoadVolume& c) -> WorkerEvent { return VolumeLoaded{c.path, make_error(message)}; },
          [&](const LongitudinalDiff&) -> WorkerEvent { return LongitudinalDiffDone{make_error(message)}; },
      },
      command);
}

namespace {

void run_one(WorkerCmd& command, const Sender<WorkerEvent>& events, const WorkerHandler& handler,
             const WakeCallback& wake) {
  std::optional<WorkerEvent> event;
  try {
    event.emplace(handler(command));
  } catch (const std::exception& e) {
    // The command is still needed here to choose the event kind, so a handler that moves fields
    // out of it before throwing loses their echo.
    event.emplace(failure_event(command, e.what()));
  } catch (...) {
    event.emplace(failure_event(command, "unknown exception"));
  }
  if (events.send(std::move(*event)) && wake) wake();
}

}  // namespace

void run_worker_loop(Receiver<WorkerCmd>& commands, const Sender<WorkerEvent>& events, const WorkerHandler& handler,
                     const WakeCallback& wake) {
  while (std::optional<WorkerCmd> command = commands.recv()) {
    if (!std::holds_alternative<RenderSlice>(*command)) {
      run_one(*command, events, handler, wake);
      continue;
    }
    // A burst of slice requests (a slider dragged): only the newest is
    // worth rendering; everything else queued among them runs in order.
    WorkerCmd pending = std::move(*command);
    // Drains without blocking. With slice 1, slice 2, a PDF and slice 3 queued, the PDF runs first
    // and then slice 3; slices 1 and 2 are dropped without an event.
    while (std::optional<WorkerCmd> next = commands.try_recv()) {
      if (std::holds_alternative<RenderSlice>(*next)) {
        pending = std::move(*next);
      } else {
        run_one(*next, events, handler, wake);
      }
    }
    run_one(pending, events, handler, wake);
  }
}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread terminates the program, so the old thread is waited
    // for first.
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(other.thread_);
    finished_ = std::move(other.finished_);
  }
  return *this;
}

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) thread_.join();
}

bool WorkerThread::join_within(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  // std::thread has no timed join, so the wait is on the future; once it is ready, the join only
  // covers the thread's last few steps.
  if (finished_.valid() && finished_.wait_for(timeout) != std::future_status::ready) return false;
  thread_.join();
  return true;
}

Result<WorkerThread> spawn_worker_thread(Receiver<WorkerCmd> commands, Sender<WorkerEvent> events,
                                         WorkerHandler handler, WakeCallback wake) {
  std::promise<void> done;
  WorkerThread worker;
  // The future must be taken before the promise moves into the thread's lambda.
  worker.finished_ = done.get_future().share();
  try {
    worker.thread_ = std::thread(
        [commands = std::move(commands), events = std::move(events), handler = std::move(handler),
         wake = std::move(wake), done = std::move(done)]() mutable {
          run_worker_loop(commands, events, handler, wake);
          // Close both ends before reporting the end, so that a caller that
          // joins sees the channels released.
          { auto closing_commands = std::move(commands); }
          { auto closing_events = std::move(events); }
          done.set_value();
        });
  } catch (const std::system_error&) {
    return make_error("failed to spawn thread");
  }
  return worker;
}

Result<WorkerThread> spawn_background_worker(Receiver<WorkerCmd> commands, Sender<WorkerEvent> events,
                                             WakeCallback wake, LongitudinalDiffTask longitudinal) {
  WorkerHandler handler = [longitudinal = std::move(longitudinal)](WorkerCmd& command) {
    return handle_worker_cmd(command, longitudinal);
  };
  return spawn_worker_thread(std::move(commands), std::move(events), std::move(handler), std::move(wake));
}

}  // namespace cortexa::gui
