// Linked with every library below the window layer taken whole and without
// Qt Widgets, so that the link itself is the check; running it only proves
// the result loads.
int main() {
    return 0;
}
