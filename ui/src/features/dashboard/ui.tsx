// Small pieces shared by the dashboard's panels and the monitor and
// configuration pages.

import type { ReactNode } from "react";

export function Card({ children, className = "", ...rest }: { children: ReactNode; className?: string } & React.HTMLAttributes<HTMLDivElement>) {
  return (
    <div className={`rounded-card border border-line bg-surface p-gap-4 ${className}`} {...rest}>
      {children}
    </div>
  );
}

export function Bar({ width, tone = "bg-primary", testId }: { width: string; tone?: string; testId?: string }) {
  return (
    <div className="h-2 w-full overflow-hidden rounded-full bg-surface-raised">
      <div className={`h-full rounded-full ${tone} transition-[width]`} style={{ width }} data-testid={testId} />
    </div>
  );
}

export function Spinner({ className = "h-4 w-4" }: { className?: string }) {
  return <span className={`inline-block animate-spin rounded-full border-2 border-current border-t-transparent ${className}`} role="status" />;
}
