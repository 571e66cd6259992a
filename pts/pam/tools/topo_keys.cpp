// topo_keys: the topology component's key tool; it has nothing to do here
// and ends with status 0.
int main() { return 0; }
