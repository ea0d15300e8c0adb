#include "app/startup.h"
#include "platform/cef/devtools/real_engine.h"

int main(int argc, char** argv) { return lv::RunLanternview(argc, argv, lv::CreateRealEngine()); }
