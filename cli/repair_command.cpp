// pyrtool repair: finishes what a conversion that died left in its folder.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "platform/commit_record.h"
#include "platform/folder_lock.h"
#include "platform/path.h"
#include "pyramid/level_format.h"

namespace bmp2pyr::cli {
namespace {

struct RepairOptions {
  std::string folder;
  bool noWait = false;
};

// Takes the folder's lock, lets RepairFolder do the work under it, then prints a line for each
// kind of thing the report names. Finding nothing to do counts as success too; a failure leaves as
// an exception, which main turns into exit code 1.
int RunRepair(const RepairOptions& options) {
  const std::string folder = MakeAbsolute(options.folder);
  const std::string shown = Printable(folder);
  LockWait how;
  how.wait = !options.noWait;
  // Keeps the notice to one line however often the callback is called. The callback holds
  // references to this flag and to the shown name, so both are declared ahead of the lock that
  // uses it.
  bool told = false;
  how.waiting = [&] {
    // On standard error, which keeps standard output for the results of the repair.
    if (!told)
      std::fprintf(stderr, "pyrtool: waiting for another conversion into %s\n", shown.c_str());
    told = true;
  };
  // Held until the function returns, so the report is also printed under the lock.
  const FolderLock lock(folder, how);
  const RepairReport report = RepairFolder(folder, lock, IsPyramidFileName);
  if (report.finishedCommit)
    std::printf("%s: finished the commit of a conversion that stopped\n", shown.c_str());
  if (report.droppedCommit) {
    std::printf(
        "%s: dropped the record of a commit that cannot be finished (its staged files are "
        "gone); the files in place were kept\n",
        shown.c_str());
  }
  if (!report.ignoredRecord.empty()) {
    std::printf("%s: did not act on a commit record: %s\n", shown.c_str(),
                report.ignoredRecord.c_str());
  }
  if (report.leftoversKept > 0) {
    std::printf("%s: left %d files named like staging alone: they are not this user's files\n",
                shown.c_str(), report.leftoversKept);
  }
  if (report.leftoversRemoved > 0) {
    std::printf("%s: removed %d files that stopped conversions left\n", shown.c_str(),
                report.leftoversRemoved);
  }
  // Tests the same five fields as the messages above. A new field in the report needs a condition
  // here as well, or its message would be followed by this one.
  if (!report.finishedCommit && !report.droppedCommit && report.ignoredRecord.empty() &&
      report.leftoversKept == 0 && report.leftoversRemoved == 0) {
    std::printf("%s: nothing to repair\n", shown.c_str());
  }
  return 0;
}

}  // namespace

void AddRepairCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<RepairOptions>();
  CLI::App* cmd = app.add_subcommand(
      "repair",
      "Finish a conversion's commit that a crash cut short, and remove the files of stopped "
      "conversions (a later conversion into the folder does the same)");
  cmd->set_version_flag("--version", app.version());
  cmd->add_option("FOLDER", options->folder, "The output folder")->required();
  cmd->add_flag("--no-wait", options->noWait,
                "Fail at once when a conversion is writing into the folder");
  cmd->callback([&action, options] { action = [options] { return RunRepair(*options); }; });
}

}  // namespace bmp2pyr::cli
