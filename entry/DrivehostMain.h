#pragma once

#include "core/AbstractTracer.h"
#include "core/RCPtr.h"

class CursesFrontend;
class DeviceManager;

// The SIO server: opens the driver, gives up root rights, reads the command
// line in two passes, runs the terminal interface's key loop while the bus is
// served, and returns the exit status.
int drivehost_main(int argc, char** argv);

// The second command-line pass: settings, drive numbers, protection and images
// in command-line order. Arguments already handled are null. An empty argument
// ends the process with status 1.
void process_image_args(const RCPtr<DeviceManager>& manager, CursesFrontend* frontend, int argc, char** argv);

// Messages and debug output on for one sink.
void enable_standard_trace_levels(const RCPtr<AbstractTracer>& sink);

void server_signal_handler(int signalNumber);

// The help text of the -h option.
void print_drivehost_help();
