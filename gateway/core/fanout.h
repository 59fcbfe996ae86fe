// Hands everything the workers say to each face of the gateway in turn, in the order given.
#pragma once

#include <vector>

#include "core/face.h"

namespace tarvix::gateway {

class Fanout : public Face {
public:
    explicit Fanout(std::vector<Face*> faces) : faces_(std::move(faces)) {}

    void take_reading(const Reading& reading) override {
        for (Face* face : faces_) face->take_reading(reading);
    }
    void take_status(const ModuleStatus& status) override {
        for (Face* face : faces_) face->take_status(status);
    }
    void take_layout(const ModuleLayout& layout) override {
        for (Face* face : faces_) face->take_layout(layout);
    }
    void forget(const std::string& module) override {
        for (Face* face : faces_) face->forget(module);
    }

private:
    std::vector<Face*> faces_;
};

}  // namespace tarvix::gateway
