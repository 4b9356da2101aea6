#pragma once
// What the window's service thread may ask of the service: run it on a port, stop it,
// and whether it is sending an asset creation that a close must wait for.
namespace bridge {

class ServiceRunner {
 public:
  virtual ~ServiceRunner() = default;
  // Serves on 127.0.0.1:port until stop(); the calling thread becomes the service
  // thread. Throws boost::system::system_error when the port cannot be bound.
  virtual void run(unsigned short port) = 0;
  // Stops the loop; run() returns soon after. Safe from any thread.
  virtual void stop() = 0;
  // Asset creations sent and not yet recorded; safe from any thread.
  virtual int creations_on_the_wire() const { return 0; }
};

}  // namespace bridge
