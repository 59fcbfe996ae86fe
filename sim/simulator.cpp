/*
 * Ties one module model to a Modbus/TCP server and hands each call to one of the two: register
 * values, faults and the request log go to the module, listening and connection counts to the
 * server. The constructor builds both or throws, so the other methods use the pointers without a
 * check. The server holds a reference to the module, so the module is built first and, as the
 * earlier member, destroyed last.
 */
#include "simulator.h"

#include <stdexcept>

#include "model.h"
#include "module.h"
#include "server.h"

namespace tarvix::sim {

Simulator::Simulator(int model) {
    auto m = make_model(model);
    if (!m) throw std::invalid_argument("no such module model: " + std::to_string(model));
    module_ = std::make_unique<Module>(std::move(m));
    server_ = std::make_unique<Server>(*module_);
}

Simulator::~Simulator() { stop(); }

uint16_t Simulator::start(uint16_t port, const std::string& bind) {
    // address() joins this text with the port the server reports; it is empty until the first
    // start.
    bind_ = bind;
    return server_->start(bind, port);
}

void Simulator::stop() { server_->stop(); }
uint16_t Simulator::port() const { return server_->port(); }
std::string Simulator::address() const { return bind_ + ":" + std::to_string(port()); }

uint16_t Simulator::get(Area area, int number) const { return module_->get(area, number); }
void Simulator::set(Area area, int number, uint16_t value) { module_->set(area, number, value); }
void Simulator::set_live(bool live) { module_->set_live(live); }
void Simulator::restart() { module_->restart(); }
void Simulator::add_fault(const Fault& fault) { module_->add_fault(fault); }
void Simulator::clear_faults() { module_->clear_faults(); }
std::vector<Request> Simulator::log() const { return module_->log(); }
void Simulator::clear_log() { module_->clear_log(); }
unsigned Simulator::connections_accepted() const { return server_->connections_accepted(); }
unsigned Simulator::coefficient_restores() const { return module_->coefficient_restores(); }

}  // namespace tarvix::sim
