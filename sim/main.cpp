// The virtual board: a Modbus RTU slave on a pseudo-terminal (work in progress).
int main()
{
    return 0;
}
