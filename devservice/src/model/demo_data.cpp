// The demonstration catalogue: plants, lines, cells, machines with every kind of device,
// components with a history of every commit kind, drift acknowledged and not, change
// requests active and closed, signatures, and a reviewer besides the two demo accounts.
#include "crypto.hpp"
#include "model.hpp"

namespace devservice {
namespace {

// Milliseconds, the unit now_ms() gives: kHour is 3,600,000 and kDay 86,400,000. The LL suffix
// keeps the product in 64 bits.
constexpr std::int64_t kHour = 3600LL * 1000;
constexpr std::int64_t kDay = 24 * kHour;
// The reviewer besides the two demo accounts; it cannot sign in.
constexpr const char* kReviewerEmail = "quality@demo.harbourfox.example";

// The default fields give the program with every interlock in place. plc_drift weakens three of
// them, and the fifth PLC commit sets extra.
struct PlcVariant {
  std::string clamp_preset = "T#800MS";
  bool light_curtain = true;
  std::string weld_enable = "ClampDelay.Q AND SafetyInterlockOK";
  std::string extra;
};

// Builds the structured-text program by concatenation. With the defaults the weld output needs the
// clamp timer and the interlock, and the interlock needs the door timer, the light curtain and no
// E-stop.
std::string plc_main(const std::string& machine, const PlcVariant& v) {
  std::string s;
  s += "PROGRAM Main\n";
  s += "// " + machine + " station sequence\n";
  s += "VAR\n  ClampDelay : TON;\n  SafetyDoorTimer : TON;\n  SafetyInterlockOK : BOOL;\nEND_VAR\n\n";
  s += "SafetyDoorTimer(IN := I_DoorClosed, PT := T#500MS);\n";
  // Only when light_curtain is false does the curtain input drop out of the interlock, leaving
  // just the door timer and the E-stop.
  s += std::string("SafetyInterlockOK := SafetyDoorTimer.Q") + (v.light_curtain ? " AND I_LightCurtainClear" : "") +
       " AND NOT I_EStop;\n";
  s += "ClampDelay(IN := I_PartPresent AND SafetyInterlockOK, PT := " + v.clamp_preset + ");\n";
  s += "Q_ClampClose := ClampDelay.Q;\n";
  s += "Q_WeldEnable := " + v.weld_enable + ";\n";
  s += "Q_StackLightRed := NOT SafetyInterlockOK;\n";
  // Extra statements go after the fixed outputs and before END_PROGRAM. An empty extra leaves the
  // program unchanged.
  s += v.extra;
  s += "END_PROGRAM\n";
  return s;
}

// The global I/O list. The counter variable is declared only when with_counter is set, matching
// the program whose extra updates PartCounter.
std::string plc_io(bool with_counter) {
  std::string s =
      "VAR_GLOBAL\n"
      "  I_PartPresent AT %IX0.0 : BOOL;\n"
      "  I_DoorClosed AT %IX0.1 : BOOL;\n"
      "  I_LightCurtainClear AT %IX0.2 : BOOL;\n"
      "  I_EStop AT %IX0.3 : BOOL;\n"
      "  Q_ClampClose AT %QX0.0 : BOOL;\n"
      "  Q_WeldEnable AT %QX0.1 : BOOL;\n"
      "  Q_StackLightRed AT %QX0.2 : BOOL;\n";
  if (with_counter) s += "  PartCounter : UDINT;\n";
  s += "END_VAR\n";
  return s;
}

// JSON text built by hand. The migration commit differs from the baseline only in cycle time and
// firmware, for example 10 → 8 and "4.2.1" → "4.3.0".
std::string plc_project(const std::string& machine, int cycle_ms, const std::string& firmware) {
  return "{\"machine\": \"" + machine + "\", \"cycleTimeMs\": " + std::to_string(cycle_ms) + ", \"firmware\": \"" +
         firmware + "\", \"tasks\": [{\"name\": \"Main\", \"priority\": 1}]}\n";
}

// The operator screen, with the Parts number shown only when with_counter is set. hmi_history's
// second commit turns it on together with the matching tag list.
std::string hmi_screen(const std::string& machine, bool with_counter) {
  std::string s = "<screen name=\"Main\" title=\"" + machine +
                  "\">\n"
                  "  <lamp tag=\"Q_StackLightRed\" label=\"Fault\"/>\n"
                  "  <button tag=\"I_Reset\" label=\"Reset\"/>\n";
  if (with_counter) s += "  <number tag=\"PartCounter\" label=\"Parts\"/>\n";
  s += "</screen>\n";
  return s;
}

// speed 200 gives the line "CONST speed v_weld := v200". extra_point inserts a second linear weld
// move before the return home.
std::string robot_path(int speed, bool extra_point) {
  std::string s =
      "MODULE WeldPath\n  CONST speed v_weld := v" + std::to_string(speed) +
      ";\n"
      "  PROC main()\n    MoveJ p_home, v1000, z50, tool_gun;\n    MoveL p_weld1, v_weld, fine, tool_gun;\n";
  if (extra_point) s += "    MoveL p_weld2, v_weld, fine, tool_gun;\n";
  s += "    MoveJ p_home, v1000, z50, tool_gun;\n  ENDPROC\nENDMODULE\n";
  return s;
}

// None skips plc_drift entirely. Open writes an untagged drift commit. Acknowledged adds the
// acknowledgement tags and signature.
enum class Drift { None, Open, Acknowledged };

// One machine to seed. plc, hmi and robot choose which devices it gets. drift and restored shape
// the end of its PLC history, and restored only matters when drift is not None.
struct MachinePlan {
  std::string code, name, status;
  bool plc, hmi, robot;
  Drift drift;
  bool restored;
};

// A machine's change requests: one of each state.
struct Requests {
  std::string open, progress, closed;
};

// Writes the demonstration catalogue through the stores, under the caller's Access and
// transaction.
class DemoSeed {
 public:
  DemoSeed(Access& db, Model& model) : db_(db), m_(model) {}

  // Parents are inserted before children, because each insert needs the id its parent's insert
  // returned. Each machine gets its own ip_base, 1 to 7, which keeps its network prefix and change
  // request numbers apart from the others.
  void run() {
    people();
    std::string north = m_.catalogue.insert_plant(db_, "HBW", "Harbour Works North", "Germany");
    std::string biw = m_.catalogue.insert_line(db_, north, "BIW", "Body in White");
    std::string framing = m_.catalogue.insert_cell(db_, biw, "Cell 10 Framing");
    std::string welding = m_.catalogue.insert_cell(db_, biw, "Cell 20 Welding");
    std::string asm_line = m_.catalogue.insert_line(db_, north, "ASM", "Final Assembly");
    std::string glazing = m_.catalogue.insert_cell(db_, asm_line, "Cell 30 Glazing");
    machine(framing, {"M01", "M01-FrameWelder", "production", true, true, true, Drift::None, false}, 1);
    machine(welding, {"M02", "M02-SpotWelder", "online", true, false, true, Drift::Open, false}, 2);
    machine(welding, {"M03", "M03-SealerStation", "maintenance", true, false, false, Drift::Acknowledged, true}, 3);
    machine(glazing, {"M04", "M04-GlassPrimer", "offline", true, true, false, Drift::None, false}, 4);

    std::string south = m_.catalogue.insert_plant(db_, "HBS", "Harbour Works South", "Poland");
    std::string paint = m_.catalogue.insert_line(db_, south, "PNT", "Paint Shop");
    std::string sealing = m_.catalogue.insert_cell(db_, paint, "Cell 40 Sealing");
    machine(sealing, {"M05", "M05-PaintRobot", "commissioning", false, false, true, Drift::None, false}, 5);
    machine(sealing, {"M06", "M06-OvenControl", "production", true, true, false, Drift::None, false}, 6);

    std::string east = m_.catalogue.insert_plant(db_, "HBE", "Harbour Logistics East", "Portugal");
    std::string logistics = m_.catalogue.insert_line(db_, east, "LOG", "Logistics");
    std::string conveyor = m_.catalogue.insert_cell(db_, logistics, "Cell 50 Conveyor");
    machine(conveyor, {"M07", "M07-ConveyorLoop", "online", true, false, false, Drift::None, false}, 7);
    // A line without machines: the tree must cope with empty lists.
    std::string spare = m_.catalogue.insert_line(db_, east, "SPR", "Spare Line");
    m_.catalogue.insert_cell(db_, spare, "Cell 90 Reserved");
  }

 private:
  // The two demo accounts author the history; a reviewer is added besides them.
  void people() {
    // An account found by email is reused, so a second run neither fails nor duplicates it. A
    // missing account yields "".
    programmer_ = m_.users.id_by_email(db_, HF_DEMO_PROGRAMMER_EMAIL).value_or("");
    lead_ = m_.users.id_by_email(db_, HF_DEMO_LEAD_EMAIL).value_or("");
    reviewer_ = m_.users.id_by_email(db_, kReviewerEmail).value_or("");
    // The reviewer is inserted only when no account with its email exists yet.
    if (reviewer_.empty()) {
      // Not a sign-in account: its password is random and never shown.
      reviewer_ =
          m_.users.insert(db_, kReviewerEmail, "Robin Quality", {"quality", "reviewer"}, to_hex(random_bytes(16)));
    }
    // A missing programmer falls back to the lead's id, and a missing lead to the reviewer's.
    if (programmer_.empty()) programmer_ = lead_;
    if (lead_.empty()) lead_ = reviewer_;
  }

  // Writes a machine, three change requests and its devices with their histories. ip_base also
  // gives the PLC's first timestamp an offset of ip_base hours, so each machine's history is
  // spread a little differently in time.
  void machine(const std::string& cell, const MachinePlan& p, int ip_base) {
    auto& catalogue = m_.catalogue;
    std::string m = catalogue.insert_machine(db_, cell, p.code, p.name, p.status);
    Requests crs;
    // The open and closed requests get external ids from ip_base; ip_base 4 gives CR-1004 and
    // CR-904. The in-progress request has none.
    crs.open = catalogue.insert_change_request(db_, m, "CR-" + std::to_string(1000 + ip_base),
                                               "Adjust clamp timing on " + p.code, "open");
    crs.progress =
        catalogue.insert_change_request(db_, m, std::nullopt, "Add part counter to " + p.code, "in_progress");
    crs.closed = catalogue.insert_change_request(db_, m, "CR-" + std::to_string(900 + ip_base),
                                                 "Initial commissioning of " + p.code, "closed");
    // ip_base becomes the third octet of the prefix. The PLC, HMI and robot then take hosts 11, 12
    // and 13.
    std::string net = "10.20." + std::to_string(ip_base) + ".";
    if (p.plc) {
      std::string c =
          component(m, "plc", "Northbridge Controls", "NC-1500", net + "11", "Main PLC Program", "plc_program");
      // The PLC history starts 22 days before now_, plus ip_base hours. Later commits count
      // forward from there.
      plc_history(c, p, crs, now_ - 22 * kDay + ip_base * kHour);
    }
    if (p.hmi) {
      hmi_history(component(m, "hmi", "Northbridge Controls", "Panel 12", net + "12", "Operator Panel", "hmi_project"),
                  p, crs);
    }
    if (p.robot) {
      robot_history(
          component(m, "robot", "Arcwell Robotics", "AR-210", net + "13", "Weld Path Program", "robot_program"), crs);
    }
  }

  // Each component gets its own device, and the component's id is returned for its history.
  std::string component(const std::string& machine, const std::string& device_kind, const std::string& vendor,
                        const std::string& model, const std::string& ip, const std::string& name,
                        const std::string& kind) {
    std::string device = m_.catalogue.insert_device(db_, machine, device_kind, vendor, model, ip);
    return m_.components.insert(db_, device, name, kind);
  }

  // Baseline, a reviewed change, a backup, a firmware migration and a reviewed change under
  // way; then, where planned, drift and a restore.
  void plc_history(const std::string& component, const MachinePlan& p, const Requests& crs, std::int64_t t) {
    // One CommitSpec is reused for the whole history. Each commit inherits the previous one's
    // files and overrides only what changes, so an unchanged file keeps its content.
    PlcVariant v1;
    CommitSpec c;
    c.component_id = component;
    c.files = {{"Main.st", plc_main(p.name, v1)},
               {"GVL/IO.st", plc_io(false)},
               {"config/project.json", plc_project(p.name, 10, "4.2.1")}};
    c.kind = "baseline";
    c.author_id = lead_;
    c.message = "Baseline from commissioning";
    c.committed_at = t;
    c.cr_ids = {crs.closed};
    // Each pair is a role and a signing time. Here the approver signs one hour after the author.
    c.signatures = {{"author", t}, {"approver", t + kHour}};
    add(c);

    PlcVariant v2 = v1;
    v2.clamp_preset = "T#650MS";
    c.files["Main.st"] = plc_main(p.name, v2);
    c.kind = "manual";
    c.author_id = programmer_;
    c.reviewer_id = lead_;
    c.message = "Shorten clamp delay to reduce cycle time";
    c.committed_at = t += 6 * kDay;
    c.cr_ids = {crs.closed};
    c.signatures = {{"author", t}, {"reviewer", t + 2 * kHour}};
    add(c);

    // The backup changes no file. It only resets the reviewer, CR links and signatures carried
    // over from the manual change.
    c.kind = "auto_backup";
    c.reviewer_id.reset();
    c.author_id = lead_;
    c.message = "Nightly backup";
    c.committed_at = t += 3 * kDay;
    c.cr_ids.clear();
    c.signatures.clear();
    add(c);

    // Only the project file changes. Main.st and the I/O list still hold the shortened clamp
    // delay.
    c.files["config/project.json"] = plc_project(p.name, 8, "4.3.0");
    c.kind = "migration";
    c.message = "Firmware migration 4.2.1 → 4.3.0";
    c.committed_at = t += 5 * kDay;
    c.cr_ids = {crs.closed};
    c.signatures = {{"author", t}};
    add(c);

    // v5 keeps v2's shortened clamp delay and adds the counter line. The I/O list must declare
    // PartCounter in the same commit.
    PlcVariant v5 = v2;
    v5.extra = "PartCounter := PartCounter + BOOL_TO_UDINT(Q_ClampClose);\n";
    c.files["Main.st"] = plc_main(p.name, v5);
    c.files["GVL/IO.st"] = plc_io(true);
    c.kind = "manual";
    c.author_id = programmer_;
    c.reviewer_id = reviewer_;
    c.message = "Count clamped parts";
    c.committed_at = t += 4 * kDay;
    // Linked to the in-progress request. The earlier commits all link the closed one.
    c.cr_ids = {crs.progress};
    c.signatures = {{"author", t}, {"reviewer", t + kHour}};
    add(c);

    // Starting from the baseline t0, commits fall at t0, t0+6d, t0+9d, t0+14d and t0+18d. A drift
    // then lands at t0+20d, and a restore at t0+21d.
    if (p.drift != Drift::None) plc_drift(c, p, v5, crs);
  }

  // `c` is the last version, `v5` its program: the drift weakens the interlocks; a restore
  // brings v5 back.
  void plc_drift(CommitSpec& c, const MachinePlan& p, const PlcVariant& v5, const Requests& crs) {
    // Continues from the last commit's time and inherits its files, so the drift changes only
    // Main.st.
    std::int64_t t = c.committed_at;
    PlcVariant drift = v5;
    // The drift drops the light curtain from the interlock and enables welding on the clamp timer
    // alone. It also cuts the clamp preset to 400 ms.
    drift.light_curtain = false;
    drift.weld_enable = "ClampDelay.Q";
    drift.clamp_preset = "T#400MS";
    c.files["Main.st"] = plc_main(p.name, drift);
    c.kind = "auto_backup_drift";
    c.author_id = lead_;
    c.reviewer_id.reset();
    c.message = "Drift detected by automatic backup";
    c.committed_at = t += 2 * kDay;
    c.cr_ids.clear();
    c.signatures.clear();
    // kDriftTag in shared.hpp has the same text as the first tag here. The acknowledgement is
    // signed three hours after the drift commit.
    if (p.drift == Drift::Acknowledged) {
      c.tags = {"drift:acknowledged", "reason: Light curtain bypass during documented sensor replacement",
                "acknowledged-by: Morgan Lead"};
      c.signatures = {{"drift_acknowledgement", t + 3 * kHour}};
    }
    add(c);
    // Clearing the tags keeps the drift tags off the restore commit. It also clears them before
    // the early return.
    c.tags.clear();
    // For M03, with t0 = now_ - 22d + 3h, the restore lands at now_ - 1d + 3h.
    if (!p.restored) return;
    // Writing v5's program back makes the restored Main.st equal the fifth commit's again.
    c.files["Main.st"] = plc_main(p.name, v5);
    c.kind = "restore";
    c.author_id = programmer_;
    c.message = "Restore to v5";
    c.committed_at = t += kDay;
    c.cr_ids = {crs.open};
    c.signatures = {{"author", t}};
    c.tags = {"restored-from: v5"};
    add(c);
  }

  void hmi_history(const std::string& component, const MachinePlan& p, const Requests& crs) {
    CommitSpec c;
    c.component_id = component;
    c.files = {{"screens/Main.xml", hmi_screen(p.name, false)},
               {"tags.json", "{\"tags\": [\"Q_StackLightRed\", \"I_Reset\"]}\n"}};
    c.kind = "baseline";
    c.author_id = lead_;
    c.message = "Baseline from commissioning";
    // HMI and robot times are fixed offsets from now_ and ignore ip_base.
    c.committed_at = now_ - 35 * kDay;
    c.cr_ids = {crs.closed};
    c.signatures = {{"author", c.committed_at}};
    add(c);
    c.files["screens/Main.xml"] = hmi_screen(p.name, true);
    c.files["tags.json"] = "{\"tags\": [\"Q_StackLightRed\", \"I_Reset\", \"PartCounter\"]}\n";
    c.kind = "manual";
    c.author_id = programmer_;
    c.reviewer_id = lead_;
    c.message = "Show part counter";
    c.committed_at = now_ - 8 * kDay;
    c.cr_ids = {crs.progress};
    c.signatures = {{"author", c.committed_at}, {"reviewer", c.committed_at + kHour}};
    add(c);
  }

  void robot_history(const std::string& component, const Requests& crs) {
    CommitSpec c;
    c.component_id = component;
    c.files = {{"WeldPath.mod", robot_path(200, false)}};
    c.kind = "baseline";
    c.author_id = lead_;
    c.message = "Baseline from commissioning";
    // Here the baseline is 30 days old, the change 5 days and the backup 4 days.
    c.committed_at = now_ - 30 * kDay;
    c.cr_ids = {crs.closed};
    c.signatures = {{"author", c.committed_at}};
    add(c);
    c.files["WeldPath.mod"] = robot_path(150, true);
    c.kind = "manual";
    c.author_id = programmer_;
    c.message = "Add second weld point, slower approach";
    c.committed_at = now_ - 5 * kDay;
    c.cr_ids = {crs.open};
    c.signatures = {{"author", c.committed_at}};
    add(c);
    // The backup repeats the files of the commit before it. Only the kind, message, time, links
    // and signatures differ.
    c.kind = "auto_backup";
    c.message = "Nightly backup";
    c.committed_at = now_ - 4 * kDay;
    c.cr_ids.clear();
    c.signatures.clear();
    add(c);
  }

  // Every commit passes through the commit store, under the seed's Access.
  void add(const CommitSpec& c) { m_.commits.add_commit(db_, c); }

  Access& db_;
  Model& m_;
  // Read once when the seed is built, so every timestamp in one run shares the same reference
  // point.
  const std::int64_t now_ = now_ms();
  std::string programmer_, lead_, reviewer_;
};

}  // namespace

Json Model::import_demo_data() {
  Access db = db_.access();
  // The HBW plant marks the catalogue as already imported. A second call writes nothing and
  // reports false.
  if (catalogue.has_plant(db, "HBW")) return Json{{"imported", false}};
  // The whole seed is written in one transaction, committed only after run() returns.
  Transaction tx(db);
  DemoSeed(db, *this).run();
  tx.commit();
  // The count is read after the commit, so it includes the seven seeded machines.
  return Json{{"imported", true}, {"machines", catalogue.machine_count(db)}};
}

}  // namespace devservice
