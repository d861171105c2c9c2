// cardwright: makes an updater card from an update data file.

#include "app/gui/Application.h"
#include "app/gui/RunStarter.h"

int main(int argc, char** argv) {
    app::SetDefaultRunStarter(app::CardMakingRunStarter());
    return app::Main(argc, argv);
}
