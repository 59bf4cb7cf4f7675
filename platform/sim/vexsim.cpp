// placeholder of the vexsim tool
int main() { return 0; }
