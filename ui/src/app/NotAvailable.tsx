import { EmptyState, tr } from "@halvern/ui";

/** The plain view of a routed window or screen whose own part has not been built yet. */
export function NotAvailable({ title }: { title: string }) {
  return (
    <main className="app-fill">
      <EmptyState title={title} detail={tr("This window is not available in this build yet.")} />
    </main>
  );
}
