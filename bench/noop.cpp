// Does nothing and succeeds: the cheapest program there is to start.
int main() { return 0; }
