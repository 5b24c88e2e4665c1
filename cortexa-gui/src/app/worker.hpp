#pragma once
// The background worker: one thread that runs the heavy core operations
// (loading and inspecting studies, rendering slices, the 3D reconstruction,
// the PDF report, the longitudinal comparison) so that the window keeps
// drawing. Commands come in over one channel and each gets exactly one event
// back over the other; queued slice renders are coalesced, newest wins.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/channel.hpp"
#include "cortexa/common/result.hpp"
#include "cortexa/imaging/brain3d.hpp"
#include "cortexa/imaging/inspection.hpp"
#include "cortexa/imaging/slice_render.hpp"
#include "cortexa/imaging/volume.hpp"
#include "cortexa/imaging/volumetry.hpp"
#include "cortexa/inference/clinical_result.hpp"
#include "cortexa/inference/patient_input.hpp"

namespace cortexa::gui {

// The multiplanar viewer's finished comparison (defined with its state); the
// worker only carries it.
struct LongitudinalDiffPayload;

// ---------------------------------------------------------------------------
// Commands

struct InspectMri {
  std::string path;
  std::string detection_mode;
};

struct RenderSlice {
  std::string path;  // one study file
  std::string axis;  // "axial", "coronal" or "sagittal"
  std::size_t slice_index = 0;
  std::uint64_t request_id = 0;
};

struct GeneratePdf {
  std::string patient_id;
  std::filesystem::path output_path;
  std::unique_ptr<ClinicalResult> result;
  std::unique_ptr<PatientInput> input;
  std::unique_ptr<VolumetryResult> volumetry;  // empty: the report has no volumetry
};

struct Generate3dBrain {
  std::string path;
  std::optional<std::string> mask_path;
};

struct LoadVolume {
  std::string path;
};

struct LongitudinalDiff {
  std::string baseline_path;
  std::string followup_path;
};

using WorkerCmd = std::variant<InspectMri, RenderSlice, GeneratePdf, Generate3dBrain, LoadVolume, LongitudinalDiff>;

// ---------------------------------------------------------------------------
// Events

// A loaded study shared with the viewers; `mask` is empty without a paired
// lesion mask.
struct SharedStudy {
  std::shared_ptr<const MriVolume> volume;
  std::shared_ptr<const MriVolume> mask;
};

struct MriInspected {
  Result<MriInspectionResponse> outcome;
};

struct SliceRendered {
  Result<SliceRenderResponse> outcome;
  std::string path;
  std::string axis;
  std::uint64_t request_id = 0;
  std::size_t slice_index = 0;
};

struct PdfGenerated {
  Result<std::string> outcome;  // the written file's path as text
};

struct Brain3dGenerated {
  Result<Brain3DResponse> outcome;
  std::string path;  // the study the command asked for
};

struct VolumeLoaded {
  std::string path;
  Result<SharedStudy> outcome;
};

// The payload is owned by the event alone until the state takes it.
using PendingDiffOutcome = Result<std::shared_ptr<LongitudinalDiffPayload>>;

struct LongitudinalDiffDone {
  PendingDiffOutcome outcome;
};

using WorkerEvent =
    std::variant<MriInspected, SliceRendered, PdfGenerated, Brain3dGenerated, VolumeLoaded, LongitudinalDiffDone>;

// ---------------------------------------------------------------------------
// Running commands

// The comparison of two studies (baseline, follow-up paths); safe on any
// thread.
using LongitudinalDiffTask =
    std::function<PendingDiffOutcome(const std::string& baseline_path, const std::string& followup_path)>;

// Performs one command and returns its event. May throw; the loop turns a
// throw into the command's event with the error text.
using WorkerHandler = std::function<WorkerEvent(WorkerCmd& command)>;

// Called on the worker thread after each event was queued, so that the
// interface wakes up and drains it. Must be safe from any thread.
using WakeCallback = std::function<void()>;

// Runs `command` with the core: inspect_mri_native, render_slice_native,
// generate_clinical_pdf_native, generate_3d_brain_mesh_native,
// MriVolume::load_auto, or `longitudinal` (a comparison without a task fails
// with a message).
WorkerEvent handle_worker_cmd(WorkerCmd& command, const LongitudinalDiffTask& longitudinal);

// The event a command gets when its handler failed with `message`: the
// command's own event kind with the error outcome and the command's echoed
// fields.
WorkerEvent failure_event(const WorkerCmd& command, const std::string& message);

// The thread body: receives until every sender is gone; a RenderSlice waits
// while the queue holds more commands, a newer RenderSlice replacing it and
// any other command running first. Each command's event is sent, then `wake`
// runs (not when the send was refused because the interface is gone).
void run_worker_loop(Receiver<WorkerCmd>& commands, const Sender<WorkerEvent>& events, const WorkerHandler& handler,
                     const WakeCallback& wake);

// The worker thread. It ends by itself once every command sender is gone and
// the running command is finished. Destroying a running worker waits for it.
class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&& other) noexcept;
  ~WorkerThread();

  bool running() const { return thread_.joinable(); }
  // Waits up to `timeout` for the loop to end and joins the thread; false
  // when it is still busy (it is then left running, joinable).
  bool join_within(std::chrono::milliseconds timeout);

 private:
  friend Result<WorkerThread> spawn_worker_thread(Receiver<WorkerCmd>, Sender<WorkerEvent>, WorkerHandler,
                                                  WakeCallback);
  std::thread thread_;
  std::shared_future<void> finished_;
};

// Starts the loop on a new thread with `handler`. Error: "failed to spawn
// thread" when the system refuses a thread.
[[nodiscard]] Result<WorkerThread> spawn_worker_thread(Receiver<WorkerCmd> commands, Sender<WorkerEvent> events,
                                                       WorkerHandler handler, WakeCallback wake);

// Starts the worker with the core's operations (handle_worker_cmd).
[[nodiscard]] Result<WorkerThread> spawn_background_worker(Receiver<WorkerCmd> commands,
                                                           Sender<WorkerEvent> events, WakeCallback wake,
                                                           LongitudinalDiffTask longitudinal);

}  // namespace cortexa::gui
