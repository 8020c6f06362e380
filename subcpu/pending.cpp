// Stand-ins for sub-CPU and sound modules that are not written yet.
