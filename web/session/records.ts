// Record types of this subsystem, as the service answers them.
export {};
