# The RPC runtime keeps its endpoint map and fault table in the cell store, and waits
# out fault delays on the suite's clock.
target_link_libraries(dce PRIVATE cellstore dceclock)
