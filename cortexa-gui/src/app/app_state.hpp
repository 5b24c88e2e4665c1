#pragma once
// CortexaAppGui: everything the desktop program knows between frames — the
// clinical form, the core's results, caches, the view settings of every tab
// and the shared slot of the OpenGL brain renderer. Built once at start-up,
// touched on the UI thread only; the worker talks to it through channels.
//
// This header never includes ImGui, GLFW or GL: the state and every action
// that does not draw run (and are tested) without a window.

#include <array>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/session_record.hpp"
#include "app/worker.hpp"
#include "cortexa/documents/history.hpp"
#include "cortexa/documents/knowledge.hpp"
#include "cortexa/imaging/brain3d.hpp"
#include "cortexa/imaging/inspection.hpp"
#include "cortexa/imaging/slice_render.hpp"
#include "cortexa/inference/clinical_engine.hpp"
#include "cortexa/inference/clinical_result.hpp"

namespace cortexa::gui {

// The OpenGL brain renderer lives in the drawing layer (render/gl_brain.hpp);
// the state only holds its slot.
class GlBrainRenderer;

// The one object of the state shared beyond the frame: the renderer behind a
// lock, taken on the UI thread by the 3D view's paint callback, the 3D
// settings card and on_exit. An empty pointer is an empty slot. shared_ptr
// carries its deleter, so the state can be destroyed where the renderer's
// type is unknown.
struct GlRendererSlot {
  std::mutex mutex;
  std::shared_ptr<GlBrainRenderer> renderer;
  // Set when painting failed part-way: the renderer's GL state is no longer
  // trusted and the 3D view draws with its software path from then on.
  bool poisoned = false;
};

// The mesh copy handed to the renderer, replaced with every reconstruction
// and shared read-only by reference counting.
struct Brain3DMesh {
  std::vector<Vec3f> vertices;
  std::vector<Vec3f> normals;
  std::vector<MeshFace> faces;
};

// A decoded slice image, 8-bit RGBA rows top to bottom.
struct SlicePixels {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Key of a cached slice render: (study file path, slice index, axis text).
struct SliceCacheKey {
  std::string path;
  std::size_t index = 0;
  std::string axis;
  friend bool operator<(const SliceCacheKey& a, const SliceCacheKey& b) {
    return std::tie(a.path, a.index, a.axis) < std::tie(b.path, b.index, b.axis);
  }
  friend bool operator==(const SliceCacheKey&, const SliceCacheKey&) = default;
};

// Whether a prediction (or the inspection it follows) goes into the patient
// history: the ones nobody asked for (start-up's, a history load's) do not.
enum class SessionRecording { record, skip };

// The consilium's last knowledge retrieval, kept while the query (trimmed
// free text, or diagnosis and subtype) stays the same.
struct KnowledgeCache {
  bool filled = false;
  bool free_text = false;
  std::string text;
  std::optional<std::string> subtype;
  std::vector<RagSnippet> snippets;
};

// The tabs, as stored in `active_tab`.
inline constexpr int kTabConsilium = 0;
inline constexpr int kTabMriViewer = 1;
inline constexpr int kTabVolumetry = 2;
inline constexpr int kTabBrain3D = 3;
inline constexpr int kTabHistory = 4;

struct CortexaAppGui {
  // --- worker link ------------------------------------------------------------
  Sender<WorkerCmd> cmd_tx;        // commands to the worker
  Receiver<WorkerEvent> event_rx;  // results from the worker, drained every frame
  bool inspect_busy = false;  // an MRI inspection is in flight
  bool slice_busy = false;    // a slice render is in flight
  // A 3D reconstruction is in flight. Starts clear: only generate_3d_brain
  // sets it, so a start without a study shows no endless spinner and the
  // 3D tab can still start a reconstruction.
  bool brain3d_busy = false;
  // Study of the last reconstruction sent: an inspection of another study
  // drops the model on screen.
  std::string brain3d_request_path;
  // Inspections in flight, oldest first (the worker answers in order):
  // whether the prediction that follows each one is recorded.
  std::deque<SessionRecording> inspection_requests;
  // PDF reports in flight, oldest first: the serial of each request's
  // history record, which gets the PDF mark once its report is written.
  std::deque<std::uint64_t> pdf_requests;

  // --- clinical form (all float32, units as the core's PatientInput) ---------
  std::string patient_id = "PAT-2024-MS-01";
  float age = 34.0f;                       // years
  float gender = 0.0f;                     // gender code
  float mmse = 29.0f;
  float moca = 27.0f;
  float updrs_motor = 0.0f;
  float edss_score = 3.5f;
  float alsfrs_r = 48.0f;
  float fatigue_score = 7.0f;
  float symptom_duration_months = 18.0f;
  float n_wbv = 0.85f;                     // normalised whole-brain volume
  float hippocampus_vol_cm3 = 4.5f;        // cm3 (sent x1000)
  float ventricles_vol_cm3 = 25.7f;        // cm3 (sent x1000)
  float t2_lesions_count = 49.0f;
  float swi_swallow_tail_loss = 0.0f;      // 0 or 1
  float motor_cortex_atrophy = 0.0f;       // 0 or 1
  float oligoclonal_bands = 1.0f;          // 0 or 1
  float conformal_alpha = 0.05f;           // miscoverage of the conformal set
  int conformal_method = 2;                // index passed to the engine (consilium)
  int prediction_mode = 0;                 // diagnostic mode index (consilium)
  // 0 Control, 1 Alzheimers, 2 MCI, 3 Multiple_Sclerosis, 4 Parkinsons, 5 ALS.
  int mri_class_index = 3;

  // --- results and inputs of the core --------------------------------------
  std::optional<ClinicalEngine> engine;  // absent when the models failed to load
  std::optional<ClinicalResult> result;  // last successful prediction
  std::string status = "Рабочая станция Cortexa готова к работе";
  std::string mri_path;                  // study (file or folder) being worked on
  std::string detection_mode = "auto";
  std::string slice_axis = "axial";
  std::optional<MriInspectionResponse> mri_inspection;
  std::optional<std::string> inspect_error;
  std::string loaded_volume_path;
  std::optional<Brain3DResponse> brain3d;
  std::optional<std::string> brain3d_error;
  std::uint64_t brain3d_version = 0;              // +1 per reconstruction, saturating
  std::shared_ptr<const Brain3DMesh> brain3d_mesh;  // empty when absent
  std::optional<std::string> last_pdf_path;
  std::optional<std::string> last_fhir_path;
  std::vector<PatientHistoryRecord> history;
  // The records this run wrote, so that a recording updates this visit's
  // record and never an older visit's.
  SessionRecordMarks session_marks;
  MedRagEngine rag;
  // Where relative image paths of the slice view are looked up as well.
  std::optional<std::filesystem::path> workspace_root;

  // --- 2D slice view --------------------------------------------------------
  std::size_t selected_file_index = 0;
  std::size_t slice_index = 16;
  std::size_t slice_count = 23;
  std::uint64_t slice_request_seq = 0;
  std::optional<SliceRenderResponse> slice_render;
  std::map<SliceCacheKey, SliceRenderResponse> slice_cache;
  std::optional<SlicePixels> slice_pixels;
  std::optional<std::uint32_t> slice_texture;  // GL texture name "current_mri_slice"
  std::string slice_texture_key;               // "{path}|gradcam={true|false}"
  bool show_gradcam = true;
  bool show_roi_overlay = false;
  // 0 brain, 1 subdural, 2 bone, 3 native, 4 custom.
  int slice_display_mode = 3;
  float window_width = 80.0f;
  float window_level = 40.0f;

  // --- multiplanar viewer and 3D view ---------------------------------------
  // Study paths of the longitudinal pair found at start-up (empty when the
  // pair is incomplete); the multiplanar viewer state is created from them.
  std::string longitudinal_baseline_path;
  std::string longitudinal_followup_path;
  std::shared_ptr<GlRendererSlot> gl_renderer = std::make_shared<GlRendererSlot>();
  bool gl_renderer_ready = false;
  std::optional<std::size_t> selected_lesion;  // lesion id
  bool auto_rotate = false;
  float brain_yaw = 0.785f;                  // radians, 0..2*pi under auto-rotation
  std::optional<std::size_t> hovered_lesion;  // lesion id
  float brain_pitch = 0.38f;                 // radians, -1.52..1.52
  float brain_zoom = 1.05f;                  // 0.25..4.5
  std::array<float, 2> brain_pan{0.0f, 0.0f};  // pixels, x right, y down
  float cortex_opacity = 0.92f;              // 0.05..1
  float clip_plane = 1.1f;                   // model units; >= 1 means no cut
  int clip_axis = 0;                         // 0 axial, 1 coronal, 2 sagittal
  int cortex_material = 0;                   // 0 anatomy, 1 surgery, 2 X-ray, 3 monochrome
  bool xray_lesions = true;
  bool show_cortex = true;
  bool show_lesions = true;
  bool show_wireframe = false;
  bool show_axes = true;
  bool show_slice_plane = true;

  // --- layout of the window -------------------------------------------------
  int active_tab = kTabConsilium;  // kTab* above
  bool light_mode = true;
  std::string history_search;
  std::string trajectory_patient;
  int trajectory_group = 0;
  std::string rag_query;   // empty: retrieval by diagnosis
  int profile_page = 0;    // 0 history and scales, 1 MRI and biomarkers

  // --- actions (app/core_actions.cpp, app/session_recording.cpp) -------------
  // The diagnostic mode of `prediction_mode`.
  DiagnosticMode diagnostic_mode() const;
  // Predicts from the form on this thread and shows the time taken; records
  // the session unless `recording` says skip. Without an engine nothing
  // happens. False only when the prediction failed: its message is then in
  // `status`, and a caller must not cover it with a status of its own.
  bool run_prediction(SessionRecording recording = SessionRecording::record);
  // Queues the study's volume load (once per study) and its inspection.
  void inspect_mri(SessionRecording recording = SessionRecording::record);
  // Queues a 3D reconstruction of `mri_path`.
  void generate_3d_brain();
  // Shows the selected file's slice from the cache, or queues its render.
  void request_slice_render();
  // Writes `history` to the history file; a failure is ignored.
  void save_history() const;
  // Puts the session into `history` (this run's record of the patient, else a
  // new one at the front) and writes the history file; returns the write's
  // outcome, which a caller announcing a save shows.
  [[nodiscard]] Result<void> record_current_session(bool fhir_exported, bool pdf_exported);
  // Records the session and asks the worker for the PDF report; the record
  // gets its PDF mark when the report is written.
  void export_pdf();
  // Writes the FHIR DiagnosticReport to the reports folder and marks the
  // record; any failure goes to `status`.
  void export_fhir();

  // The in-memory half of record_current_session; returns the record's serial.
  std::uint64_t record_session_in_memory(bool fhir_exported, bool pdf_exported);
  [[nodiscard]] Result<void> write_history() const;

  // --- consilium ------------------------------------------------------------
  // The "ID пациента" field edits this draft; `patient_id` takes it when the
  // editing ends, so a typed identifier is recorded once, not per prefix.
  std::string patient_id_draft = patient_id;
  bool patient_id_editing = false;
  KnowledgeCache knowledge_cache;
};

}  // namespace cortexa::gui
