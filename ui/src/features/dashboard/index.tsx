// The dashboard screen (route in router/routes.tsx).
import { Placeholder } from "@/components/Placeholder";

export function DashboardPage() {
  return <Placeholder name="dashboard" />;
}
