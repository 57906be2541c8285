// pelmarine: read, decode and write self-decoding archives, and list, extract
// and test plain cabinet files.
#include <cstdio>
#include <exception>

#include "cli/commands.h"
#include "platform/interrupt_cleanup.h"

#ifndef PEL_VERSION
#error "PEL_VERSION is defined by the build (CMakeLists.txt)"
#endif

int main(int argc, char** argv) {
  using namespace pel::cli;
  // An interrupt removes the job's temporaries, puts the terminal back and
  // ends the process by the same signal.
  pel::platform::installInterruptCleanup();
  CLI::App app{"pelmarine: self-decoding archives and cabinet files"};
  app.set_version_flag("--version", PEL_VERSION);
  app.require_subcommand(1);
  int exitCode = kExitOk;
  addInfoCommand(app, exitCode);
  addDecodeCommand(app, exitCode);
  addCreateCommand(app, exitCode);
  addCabCommand(app, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion&) {
    std::printf("pelmarine %s\n", PEL_VERSION);
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelmarine: %s\n", e.what());
    return kExitFailed;
  }
  return exitCode;
}
