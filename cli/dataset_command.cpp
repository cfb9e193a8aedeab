// pyrtool dataset FOLDER [--json]: loads a vector map dataset folder and
// shows what was loaded, as a summary or as the whole model in JSON.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "dataset/cp1251.h"
#include "dataset/load_dataset.h"
#include "dataset/model.h"
#include "platform/error.h"
#include "platform/path.h"

namespace bmp2pyr::cli {
namespace {

// Loads a dataset folder into one DatasetModel and streams it to stdout through a buffering
// Output. Command-line parsing stores nothing but an action; the work happens in RunDataset when
// that action is called. It checks the folder, loads the model in full, then hands it to the JSON
// or the summary writer, which share the list of scalars. The tables are turned into JSON one
// record at a time, so the output costs little memory beyond the model. Output::Finish must come
// last, as it is the step that reports a failed write.
struct DatasetOptions {
  std::string folder;
  bool json = false;
};

// Collects output and hands it to stdout in large pieces; a large dataset's
// JSON runs to gigabytes, so it is written as it is produced rather than
// built as one document first.
class Output {
 public:
  // Flushes what is left when an exception skips Finish. A destructor should not throw, so write
  // errors go unreported on this path.
  ~Output() { Flush(); }
  Output& operator<<(const std::string& text) {
    buffer_ += text;
    if (buffer_.size() >= kFlushAt) Flush();
    return *this;
  }
  Output& operator<<(const char* text) { return *this << std::string(text); }
  // Adds to the buffer without testing its size; the next string, number or Finish flushes it.
  Output& operator<<(char c) {
    buffer_ += c;
    return *this;
  }
  Output& operator<<(int64_t value) { return *this << std::to_string(value); }
  // Flush ignores fwrite's result because stdio keeps the error flag set on the stream. ferror
  // therefore still sees a write that failed many pieces ago, and fflush catches one that fails at
  // the very end, such as on a full disk.
  void Finish() {
    Flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
      throw Error("standard output: write error");
  }

 private:
  static constexpr size_t kFlushAt = size_t{1} << 20;
  void Flush() {
    if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
  }
  std::string buffer_;
};

// Two lower-case digits a byte, high half first: 0x4f gives '4' from 0x4f >> 4 and 'f' from 0x4f &
// 15.
std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Keeps text in two forms: the hex holds the exact bytes, the other is for reading. Raw bytes
// could not go into a JSON string as they are, since dump() throws on invalid UTF-8.
nlohmann::ordered_json TextJson(std::span<const uint8_t> bytes) {
  return {{"hex", Hex(bytes)}, {"cp1251", Cp1251ToUtf8(bytes)}};
}

nlohmann::ordered_json SemJson(const sem& record) {
  return {{"textLength", record.textLength},
          {"value1", record.value1},
          {"value2", record.value2},
          {"text", TextJson(record.text)}};
}

nlohmann::ordered_json ObjJson(const Obj& obj) {
  // Starts as an explicit array so that an object without points prints [] and not null. Each
  // point is appended as a two-number array, [x,y].
  nlohmann::ordered_json points = nlohmann::ordered_json::array();
  for (const IPoint& p : obj.points) points.push_back({p.x, p.y});
  return {{"panNum", obj.panNum},       {"metValue1", obj.metValue1},
          {"metValue2", obj.metValue2}, {"pointCount", obj.pointCount},
          {"metValue4", obj.metValue4}, {"metValue5", obj.metValue5},
          {"points", std::move(points)}};
}

nlohmann::ordered_json NdpJson(const Ndp& record) {
  // Views the characters of name in place, as the bytes TextJson takes; record has to stay alive
  // until the object is built.
  const auto* bytes = reinterpret_cast<const uint8_t*>(record.name.data());
  return {{"code", record.code},
          {"textLength", record.textLength},
          {"name", TextJson({bytes, record.name.size()})}};
}

// The scalar members, in the order of the model, shared by both outputs.
struct Scalar {
  const char* name;
  int64_t value;
};

// A scalar added here shows up in both outputs. Brace initialisation refuses narrowing, so a
// member whose type does not fit in int64_t fails to compile here instead of printing a wrong
// number.
std::vector<Scalar> Scalars(const DatasetModel& m) {
  return {{"headerValue1", m.headerValue1}, {"headerValue2", m.headerValue2},
          {"headerValue3", m.headerValue3}, {"headerValue4", m.headerValue4},
          {"headerValue5", m.headerValue5}, {"objectCount", m.objectCount},
          {"semCount", m.semCount},         {"sem2Count", m.sem2Count},
          {"headerValue9", m.headerValue9}, {"ndpsSize", m.ndpsSize},
          {"cellsPerRow", m.cellsPerRow},   {"structRowCount", m.structRowCount},
          {"pointTotal", m.pointTotal}};
}

template <typename List, typename ToJson>
void WriteArray(Output& out, const char* name, const List& list, ToJson to_json) {
  // Opens with a comma, so at least one member must already be written; WriteJson sees to that by
  // writing the scalars first. The name is not escaped and has to be plain text. An empty list
  // gives ,"ndps":[].
  out << ",\"" << name << "\":[";
  bool first = true;
  // By index: the name and structure tables hand out each record as a value.
  for (size_t i = 0; i < list.size(); ++i) {
    if (!first) out << ',';
    first = false;
    out << to_json(list[i]).dump();
  }
  out << ']';
}

void WriteJson(const DatasetModel& model, Output& out) {
  out << '{';
  bool first = true;
  for (const Scalar& s : Scalars(model)) {
    if (!first) out << ',';
    first = false;
    out << '"' << s.name << "\":" << s.value;
  }
  WriteArray(out, "structTable", model.structTable,
             [](const StructRow& row) { return nlohmann::ordered_json(row); });
  WriteArray(out, "objects", model.objects, ObjJson);
  WriteArray(out, "semTable", model.semTable, SemJson);
  WriteArray(out, "sem2Table", model.sem2Table, SemJson);
  WriteArray(out, "ndps", model.ndps, NdpJson);
  out << "}\n";
}

void WriteSummary(const std::string& folder, const DatasetModel& model, Output& out) {
  out << "folder: " << folder << '\n';
  for (const Scalar& s : Scalars(model)) out << s.name << ": " << s.value << '\n';
  // The cast picks the int64_t overload; a bare size_t would be ambiguous between that and char.
  // This is the number of records in the loaded table, while ndpsSize above is a field of the
  // model.
  out << "ndps: " << static_cast<int64_t>(model.ndps.size()) << '\n';
}

int RunDataset(const DatasetOptions& options) {
  // The readers join file names with '/', so a folder typed with trailing
  // slashes loses them ("/" becomes "", the root folder).
  const std::string folder = WithoutTrailingSlashes(options.folder);

  std::error_code ec;
  // The checks and messages use the folder as typed: for "/" the stripped form is empty, which
  // would fail the test for existence.
  const std::string& shown = options.folder;
  if (!std::filesystem::exists(shown, ec)) throw Error(shown, "no such folder");
  if (!std::filesystem::is_directory(shown, ec)) throw Error(shown, "not a folder");

  DatasetModel model;
  LoadDataset(folder, model);

  // Created after the load, so a dataset that fails to load leaves stdout without partial output
  // from here.
  Output out;
  if (options.json) {
    WriteJson(model, out);
  } else {
    WriteSummary(shown, model, out);
  }
  out.Finish();
  return 0;
}

}  // namespace

void AddDatasetCommand(CLI::App& app, CommandAction& action) {
  // CLI11 writes into these fields during parsing, after this function has returned. The
  // callback's copy of the pointer keeps them alive until then, and the action's copy until the
  // run.
  auto options = std::make_shared<DatasetOptions>();
  CLI::App* cmd = app.add_subcommand(
      "dataset",
      "Load a vector map dataset folder (struct.dat, met.dat, pan_num.dat, sem.dat, "
      "sem2.dat, ndps.dat) and show what was loaded");
  cmd->set_version_flag("--version", app.version());
  cmd->add_option("FOLDER", options->folder, "The dataset folder")->required();
  cmd->add_flag("--json", options->json,
                "Print the whole loaded model as JSON instead of a summary");
  cmd->callback([&action, options] { action = [options] { return RunDataset(*options); }; });
}

}  // namespace bmp2pyr::cli
