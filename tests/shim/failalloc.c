/* Placeholder: the allocation shim of the program tests. */
