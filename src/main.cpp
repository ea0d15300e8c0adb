/*
 * Runs the application on the real engine; its result becomes the exit code.
 */
#include "app/startup.h"
#include "platform/cef/real/real_engine.h"

int main(int argc, char** argv) { return lv::RunLanternview(argc, argv, lv::CreateRealEngine()); }
