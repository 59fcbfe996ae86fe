#include "../model.h"

namespace tarvix::sim {

std::unique_ptr<ModuleModel> make_tc7373();
std::unique_ptr<ModuleModel> make_ai7362();
std::unique_ptr<ModuleModel> make_rtd7341();
std::unique_ptr<ModuleModel> make_ao7319();
std::unique_ptr<ModuleModel> make_dio7386();

std::unique_ptr<ModuleModel> make_model(int model) {
    switch (model) {
        case 7373: return make_tc7373();
        case 7362: return make_ai7362();
        case 7341: return make_rtd7341();
        case 7319: return make_ao7319();
        case 7386: return make_dio7386();
        default: return nullptr;
    }
}

}  // namespace tarvix::sim
