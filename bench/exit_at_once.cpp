// The cheapest child there is: it exits at once.
int main() { return 0; }
