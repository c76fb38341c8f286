// The demonstration catalogue: plants, lines, cells, machines with every kind of device,
// components with a history of every commit kind, drift acknowledged and not, change
// requests active and closed, signatures, and a reviewer besides the two demo accounts.
#include "crypto.hpp"
#include "model.hpp"

namespace devservice {
namespace {

constexpr std::int64_t kHour = 3600LL * 1000;
constexpr std::int64_t kDay = 24 * kHour;
// The reviewer besides the two demo accounts; it cannot sign in.
constexpr const char* kReviewerEmail = "quality@demo.harbourfox.example";

struct PlcVariant {
  std::string clamp_preset = "T#800MS";
  bool light_curtain = true;
  std::string weld_enable = "ClampDelay.Q AND SafetyInterlockOK";
  std::string extra;
};

std::string plc_main(const std::string& machine, const PlcVariant& v) {
  std::string s;
  s += "PROGRAM Main\n";
  s += "// " + machine + " station sequence\n";
  s += "VAR\n  ClampDelay : TON;\n  SafetyDoorTimer : TON;\n  SafetyInterlockOK : BOOL;\nEND_VAR\n\n";
  s += "SafetyDoorTimer(IN := I_DoorClosed, PT := T#500MS);\n";
  s += std::string("SafetyInterlockOK := SafetyDoorTimer.Q") + (v.light_curtain ? " AND I_LightCurtainClear" : "") +
       " AND NOT I_EStop;\n";
  s += "ClampDelay(IN := I_PartPresent AND SafetyInterlockOK, PT := " + v.clamp_preset + ");\n";
  s += "Q_ClampClose := ClampDelay.Q;\n";
  s += "Q_WeldEnable := " + v.weld_enable + ";\n";
  s += "Q_StackLightRed := NOT SafetyInterlockOK;\n";
  s += v.extra;
  s += "END_PROGRAM\n";
  return s;
}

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

std::string plc_project(const std::string& machine, int cycle_ms, const std::string& firmware) {
  return "{\"machine\": \"" + machine + "\", \"cycleTimeMs\": " + std::to_string(cycle_ms) +
         ", \"firmware\": \"" + firmware + "\", \"tasks\": [{\"name\": \"Main\", \"priority\": 1}]}\n";
}

std::string hmi_screen(const std::string& machine, bool with_counter) {
  std::string s = "<screen name=\"Main\" title=\"" + machine + "\">\n"
                  "  <lamp tag=\"Q_StackLightRed\" label=\"Fault\"/>\n"
                  "  <button tag=\"I_Reset\" label=\"Reset\"/>\n";
  if (with_counter) s += "  <number tag=\"PartCounter\" label=\"Parts\"/>\n";
  s += "</screen>\n";
  return s;
}

std::string robot_path(int speed, bool extra_point) {
  std::string s = "MODULE WeldPath\n  CONST speed v_weld := v" + std::to_string(speed) + ";\n"
                  "  PROC main()\n    MoveJ p_home, v1000, z50, tool_gun;\n    MoveL p_weld1, v_weld, fine, tool_gun;\n";
  if (extra_point) s += "    MoveL p_weld2, v_weld, fine, tool_gun;\n";
  s += "    MoveJ p_home, v1000, z50, tool_gun;\n  ENDPROC\nENDMODULE\n";
  return s;
}

}  // namespace

void Model::seed_demo() {
  const std::int64_t now = now_ms();
  std::string programmer = user_id_by_email(HF_DEMO_PROGRAMMER_EMAIL).value_or("");
  std::string lead = user_id_by_email(HF_DEMO_LEAD_EMAIL).value_or("");
  std::string reviewer = user_id_by_email(kReviewerEmail).value_or("");
  if (reviewer.empty()) {
    // Not a sign-in account: its password is random and never shown.
    reviewer = insert_user(kReviewerEmail, "Robin Quality", {"quality", "reviewer"},
                           to_hex(random_bytes(16)));
  }
  if (programmer.empty()) programmer = lead;
  if (lead.empty()) lead = reviewer;

  struct MachinePlan {
    std::string code, name, status;
    bool plc, hmi, robot;
    enum { None, Open, Acknowledged } drift;
    bool restored;
  };

  auto build_machine = [&](const std::string& cell, const MachinePlan& p, int ip_base) {
    std::string m = insert_machine(cell, p.code, p.name, p.status);
    std::string cr_open = insert_change_request(m, "CR-" + std::to_string(1000 + ip_base), "Adjust clamp timing on " + p.code, "open");
    std::string cr_progress = insert_change_request(m, std::nullopt, "Add part counter to " + p.code, "in_progress");
    std::string cr_closed = insert_change_request(m, "CR-" + std::to_string(900 + ip_base), "Initial commissioning of " + p.code, "closed");
    std::string net = "10.20." + std::to_string(ip_base) + ".";
    std::int64_t t = now - 22 * kDay + ip_base * kHour;

    if (p.plc) {
      std::string dev = insert_device(m, "plc", "Northbridge Controls", "NC-1500", net + "11");
      std::string comp = insert_component(dev, "Main PLC Program", "plc_program");
      PlcVariant v1;
      CommitSpec c;
      c.component_id = comp;
      c.files = {{"Main.st", plc_main(p.name, v1)}, {"GVL/IO.st", plc_io(false)},
                 {"config/project.json", plc_project(p.name, 10, "4.2.1")}};
      c.kind = "baseline"; c.author_id = lead; c.message = "Baseline from commissioning";
      c.committed_at = t; c.cr_ids = {cr_closed}; c.signatures = {{"author", t}, {"approver", t + kHour}};
      add_commit(c);

      PlcVariant v2 = v1; v2.clamp_preset = "T#650MS";
      c.files["Main.st"] = plc_main(p.name, v2);
      c.kind = "manual"; c.author_id = programmer; c.reviewer_id = lead;
      c.message = "Shorten clamp delay to reduce cycle time"; c.committed_at = t += 6 * kDay;
      c.cr_ids = {cr_closed}; c.signatures = {{"author", t}, {"reviewer", t + 2 * kHour}};
      add_commit(c);

      c.kind = "auto_backup"; c.reviewer_id.reset(); c.author_id = lead; c.message = "Nightly backup";
      c.committed_at = t += 3 * kDay; c.cr_ids.clear(); c.signatures.clear();
      add_commit(c);

      c.files["config/project.json"] = plc_project(p.name, 8, "4.3.0");
      c.kind = "migration"; c.message = "Firmware migration 4.2.1 → 4.3.0"; c.committed_at = t += 5 * kDay;
      c.cr_ids = {cr_closed}; c.signatures = {{"author", t}};
      add_commit(c);

      PlcVariant v5 = v2; v5.extra = "PartCounter := PartCounter + BOOL_TO_UDINT(Q_ClampClose);\n";
      c.files["Main.st"] = plc_main(p.name, v5);
      c.files["GVL/IO.st"] = plc_io(true);
      c.kind = "manual"; c.author_id = programmer; c.reviewer_id = reviewer;
      c.message = "Count clamped parts"; c.committed_at = t += 4 * kDay; c.cr_ids = {cr_progress};
      c.signatures = {{"author", t}, {"reviewer", t + kHour}};
      add_commit(c);

      if (p.drift != MachinePlan::None) {
        PlcVariant drift = v5; drift.light_curtain = false; drift.weld_enable = "ClampDelay.Q";
        drift.clamp_preset = "T#400MS";
        c.files["Main.st"] = plc_main(p.name, drift);
        c.kind = "auto_backup_drift"; c.author_id = lead; c.reviewer_id.reset();
        c.message = "Drift detected by automatic backup"; c.committed_at = t += 2 * kDay; c.cr_ids.clear();
        c.signatures.clear();
        if (p.drift == MachinePlan::Acknowledged) {
          c.tags = {"drift:acknowledged", "reason: Light curtain bypass during documented sensor replacement",
                    "acknowledged-by: Morgan Lead"};
          c.signatures = {{"drift_acknowledgement", t + 3 * kHour}};
        }
        auto [drift_id, drift_version] = add_commit(c);
        c.tags.clear();
        if (p.restored) {
          c.files["Main.st"] = plc_main(p.name, v5);
          c.kind = "restore"; c.author_id = programmer; c.message = "Restore to v5";
          c.committed_at = t += kDay; c.cr_ids = {cr_open}; c.signatures = {{"author", t}};
          c.tags = {"restored-from: v5"};
          add_commit(c);
          c.tags.clear();
        }
      }
    }
    if (p.hmi) {
      std::string dev = insert_device(m, "hmi", "Northbridge Controls", "Panel 12", net + "12");
      std::string comp = insert_component(dev, "Operator Panel", "hmi_project");
      CommitSpec c;
      c.component_id = comp;
      c.files = {{"screens/Main.xml", hmi_screen(p.name, false)},
                 {"tags.json", "{\"tags\": [\"Q_StackLightRed\", \"I_Reset\"]}\n"}};
      c.kind = "baseline"; c.author_id = lead; c.message = "Baseline from commissioning";
      c.committed_at = now - 35 * kDay; c.cr_ids = {cr_closed}; c.signatures = {{"author", c.committed_at}};
      add_commit(c);
      c.files["screens/Main.xml"] = hmi_screen(p.name, true);
      c.files["tags.json"] = "{\"tags\": [\"Q_StackLightRed\", \"I_Reset\", \"PartCounter\"]}\n";
      c.kind = "manual"; c.author_id = programmer; c.reviewer_id = lead; c.message = "Show part counter";
      c.committed_at = now - 8 * kDay; c.cr_ids = {cr_progress};
      c.signatures = {{"author", c.committed_at}, {"reviewer", c.committed_at + kHour}};
      add_commit(c);
    }
    if (p.robot) {
      std::string dev = insert_device(m, "robot", "Arcwell Robotics", "AR-210", net + "13");
      std::string comp = insert_component(dev, "Weld Path Program", "robot_program");
      CommitSpec c;
      c.component_id = comp;
      c.files = {{"WeldPath.mod", robot_path(200, false)}};
      c.kind = "baseline"; c.author_id = lead; c.message = "Baseline from commissioning";
      c.committed_at = now - 30 * kDay; c.cr_ids = {cr_closed}; c.signatures = {{"author", c.committed_at}};
      add_commit(c);
      c.files["WeldPath.mod"] = robot_path(150, true);
      c.kind = "manual"; c.author_id = programmer; c.message = "Add second weld point, slower approach";
      c.committed_at = now - 5 * kDay; c.cr_ids = {cr_open}; c.signatures = {{"author", c.committed_at}};
      add_commit(c);
      c.kind = "auto_backup"; c.message = "Nightly backup"; c.committed_at = now - 4 * kDay; c.cr_ids.clear();
      c.signatures.clear();
      add_commit(c);
    }
    return m;
  };

  std::string north = insert_plant("HBW", "Harbour Works North", "Germany");
  std::string biw = insert_line(north, "BIW", "Body in White");
  std::string framing = insert_cell(biw, "Cell 10 Framing");
  std::string welding = insert_cell(biw, "Cell 20 Welding");
  std::string asm_line = insert_line(north, "ASM", "Final Assembly");
  std::string glazing = insert_cell(asm_line, "Cell 30 Glazing");
  build_machine(framing, {"M01", "M01-FrameWelder", "production", true, true, true, MachinePlan::None, false}, 1);
  build_machine(welding, {"M02", "M02-SpotWelder", "online", true, false, true, MachinePlan::Open, false}, 2);
  build_machine(welding, {"M03", "M03-SealerStation", "maintenance", true, false, false, MachinePlan::Acknowledged, true}, 3);
  build_machine(glazing, {"M04", "M04-GlassPrimer", "offline", true, true, false, MachinePlan::None, false}, 4);

  std::string south = insert_plant("HBS", "Harbour Works South", "Poland");
  std::string paint = insert_line(south, "PNT", "Paint Shop");
  std::string sealing = insert_cell(paint, "Cell 40 Sealing");
  build_machine(sealing, {"M05", "M05-PaintRobot", "commissioning", false, false, true, MachinePlan::None, false}, 5);
  build_machine(sealing, {"M06", "M06-OvenControl", "production", true, true, false, MachinePlan::None, false}, 6);

  std::string east = insert_plant("HBE", "Harbour Logistics East", "Portugal");
  std::string logistics = insert_line(east, "LOG", "Logistics");
  std::string conveyor = insert_cell(logistics, "Cell 50 Conveyor");
  build_machine(conveyor, {"M07", "M07-ConveyorLoop", "online", true, false, false, MachinePlan::None, false}, 7);
  // A line without machines: the tree must cope with empty lists.
  std::string spare = insert_line(east, "SPR", "Spare Line");
  insert_cell(spare, "Cell 90 Reserved");
}

}  // namespace devservice
