// The job side's workers (jobs, documents, drivers, forms, printer data) all live in
// server/srv/print (srvspool): nothing is left here to stand in for them.
