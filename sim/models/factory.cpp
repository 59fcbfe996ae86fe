// The models the simulator plays: one row each, the only list of them in the simulator.
#include "../model.h"
#include "../simulator.h"

namespace tarvix::sim {

std::unique_ptr<ModuleModel> make_tc7373();
std::unique_ptr<ModuleModel> make_ai7362();
std::unique_ptr<ModuleModel> make_rtd7341();
std::unique_ptr<ModuleModel> make_ao7319();
std::unique_ptr<ModuleModel> make_dio7386();

namespace {

struct ModelRow {
    int code;
    std::unique_ptr<ModuleModel> (*make)();
};

// clang-format off
constexpr ModelRow kModels[] = {
    {.code = 7373, .make = make_tc7373},
    {.code = 7362, .make = make_ai7362},
    {.code = 7341, .make = make_rtd7341},
    {.code = 7319, .make = make_ao7319},
    {.code = 7386, .make = make_dio7386},
};
// clang-format on

}  // namespace

std::unique_ptr<ModuleModel> make_model(int model) {
    for (const ModelRow& row : kModels)
        if (row.code == model) return row.make();
    return nullptr;
}

std::vector<int> simulated_models() {
    std::vector<int> codes;
    for (const ModelRow& row : kModels) codes.push_back(row.code);
    return codes;
}

}  // namespace tarvix::sim
